# Installation: the plug-in, the public headers, a CMake package and a pkg-config file.
