# Sourced by setup.sh and test.sh: when ccache is installed, puts its
# compiler wrappers first on PATH, so that every build of the same sources
# with the same flags (the install, R CMD build's and R CMD check's own
# installs, reruns) is compiled once.  The builds run in different
# directories, hence no directory in the hash.  BRIS_CCACHE=0 turns it off.
if [ "${BRIS_CCACHE:-1}" != 0 ]; then
  for d in /usr/lib/ccache /usr/lib64/ccache /usr/local/lib/ccache; do
    if [ -x "$d/g++" ]; then
      case ":$PATH:" in *":$d:"*) ;; *) PATH="$d:$PATH" ;; esac
      CCACHE_NOHASHDIR=1
      export PATH CCACHE_NOHASHDIR
      break
    fi
  done
fi
