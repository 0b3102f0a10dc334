# Sanitizer flags for the package objects and the native tests; also read
# by R's make as the user Makevars of the sanitized package build
# (R_MAKEVARS_USER), so both link the same objects.
SANFLAGS = -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer
CXX17FLAGS = -g -O1 $(SANFLAGS)
LDFLAGS = $(SANFLAGS)
