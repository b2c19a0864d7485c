"""Prints the path of the shared library of the Python interpreter running
this script, and nothing else; prints nothing when the interpreter has no
shared library (a static build)."""

import os
import sys
import sysconfig


def is_shared_library(name):
    return name.endswith(".so") or ".so." in name or name.endswith((".dylib", ".dll"))


def candidates():
    config = sysconfig.get_config_var
    names = [config("INSTSONAME"), config("LDLIBRARY")]
    version = "%d.%d" % sys.version_info[:2]
    names.append("libpython%s%s.so" % (version, sys.abiflags))
    folders = [config("LIBDIR"), config("LIBPL")]
    multiarch = config("MULTIARCH")
    if config("LIBDIR") and multiarch:
        folders.append(os.path.join(config("LIBDIR"), multiarch))
    for prefix in (sys.base_prefix, sys.base_exec_prefix):
        folders.append(os.path.join(prefix, "lib"))
        if multiarch:
            folders.append(os.path.join(prefix, "lib", multiarch))
    for folder in folders:
        if not folder:
            continue
        for name in names:
            if name and is_shared_library(name):
                yield os.path.join(folder, name)


def find_libpython():
    for path in candidates():
        if os.path.isfile(path):
            return os.path.abspath(path)
    return ""


if __name__ == "__main__":
    sys.stdout.write(find_libpython())
