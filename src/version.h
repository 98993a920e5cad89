// The program's version, as the banner and the data files give it. It is
// written once, as the project's version in CMakeLists.txt, which hands it
// to the compiler.
#pragma once

#ifndef TRELLISAN_VERSION
#error "TRELLISAN_VERSION is the project's version, defined by the build (CMakeLists.txt)"
#endif

constexpr const char kVersion[] = TRELLISAN_VERSION;
