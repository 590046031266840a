#!/bin/sh
# Compiler launcher for objects a build makes only for the compiler's warnings and never links:
# runs the compile with -fsyntax-only (clang gives every warning from its front end; the code
# generation skipped is about half of the time) and leaves an empty object file where the compile
# would have written one, so that the build tool sees the step done.
set -e
object=
previous=
for argument in "$@"; do
    if [ "$previous" = "-o" ]; then object=$argument; fi
    previous=$argument
done
"$@" -fsyntax-only
if [ -n "$object" ]; then : >"$object"; fi
