# Writes OUTPUT, a C++ source defining lumex::kSourceFingerprint: the first
# 64 bits of the SHA-256 of the names and SHA-256 hashes of every .h and
# .cpp file under SOURCE_DIR/src and of SOURCE_DIR/CMakeLists.txt, in
# sorted order. Run by the build (cmake -P) whenever one of them changes.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P tools/source_fingerprint.cmake
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
list(APPEND files CMakeLists.txt)
list(SORT files)
set(listing "")
foreach(f IN LISTS files)
  file(SHA256 ${SOURCE_DIR}/${f} hash)
  string(APPEND listing "${f} ${hash}\n")
endforeach()
string(SHA256 digest "${listing}")
string(SUBSTRING ${digest} 0 16 fingerprint)
file(WRITE ${OUTPUT}.new
  "// Made by tools/source_fingerprint.cmake from the sources; not edited.\n"
  "#include \"archive/priming/source_fingerprint.h\"\n\n"
  "namespace lumex {\n\n"
  "const uint64_t kSourceFingerprint = 0x${fingerprint}ull;\n\n"
  "}  // namespace lumex\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
