// The owner of the test programs' precompiled gtest header (tests/CMakeLists.txt):
// a target needs a source file to build one.
