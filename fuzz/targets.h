#pragma once
// Entry points shared by the libFuzzer programs (fuzz/fuzz_*.cpp) and the
// test that replays the seed corpora and every crasher ever found. Each one
// feeds the bytes to one parser the way the program would and reads
// everything it offers; a VL_Error is the expected outcome for bad input,
// anything else (a crash, a sanitizer report, another exception) is a bug.

#include <cstddef>
#include <cstdint>
#include <string>

int FuzzBMPLoader(const std::uint8_t* data, std::size_t size);
int FuzzTIFFLoader(const std::uint8_t* data, std::size_t size);
int FuzzJPEGLoader(const std::uint8_t* data, std::size_t size);
int FuzzPNGLoader(const std::uint8_t* data, std::size_t size);
int FuzzHEIFLoader(const std::uint8_t* data, std::size_t size);
int FuzzWebPLoader(const std::uint8_t* data, std::size_t size);
int FuzzICCProfile(const std::uint8_t* data, std::size_t size);
int FuzzSettingsFile(const std::uint8_t* data, std::size_t size);

// The entry point of the target called `name` ("bmp", "tiff", "jpeg", "png",
// "heif", "webp", "icc", "settings"), or nullptr.
using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);
FuzzEntry FuzzEntryFor(const std::string& name);
