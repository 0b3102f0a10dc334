# Sanitizer flags for the package objects and the native tests; also read
# by R's make as the user Makevars of the sanitized package build
# (R_MAKEVARS_USER), so both link the same objects.
SANFLAGS = -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer
# Line tables (-g1) are all the sanitizers' reports need, at a fifth less
# compile time than full debug information.
CXX17FLAGS = -g1 -O1 $(SANFLAGS)
LDFLAGS = $(SANFLAGS)
