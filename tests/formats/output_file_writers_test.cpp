// Writers write an output file through the descriptor its temporary file was
// made with, never by its name.

#include "base/output_file.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "formats/jpeg/jpeg_saver.h"
#include "formats/tiff/tiff_saver.h"
#include "support/base_scratch.h"
#include "support/memory_source.h"
#include "support/thrown_message.h"

// What the file open on `fd` holds.
std::string Contents(int fd) {
  std::string bytes;
  char block[4096];
  ssize_t got;
  while ((got = pread(fd, block, sizeof block, off_t(bytes.size()))) > 0) bytes.append(block, size_t(got));
  return bytes;
}

// Another user who can write the folder replaces the temporary name with a
// link to a file of ours after it was made: every writer still writes the
// file it was made as, the linked file is untouched, and the swapped name
// does not take the final name.
TEST(OutputFile, WritersFollowNoLinkPutInPlaceOfTheTemporaryName) {
  ScratchDir dir;
  const std::string profile = dir / "link.icc";
  WriteWholeFile(profile, std::string(10000, 'p') + "devicelink");
  std::vector<ISSample> samples(40 * 30 * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = ISSample(i * 977);
  auto image = [&] { return MakeMemorySource(40, 30, IS_TYPE_RGB, 3, samples); };
  struct Case {
    const char* what;
    std::function<void(OutputFile& file)> write;
  };
  const Case cases[] = {
      {"TIFF",
       [&](OutputFile& file) {
         auto [source, raw] = image();
         TIFFSaver saver(file.Target(), source.get(), true);
         saver.Save();
       }},
      {"JPEG",
       [&](OutputFile& file) {
         auto [source, raw] = image();
         JPEGSaver saver(file.Target(), source.get(), 90);
         saver.Save();
       }},
      {"devicelink copy", [&](OutputFile& file) { file.CopyFrom(profile.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = dir / "out", victim = dir / "victim", reference = dir / "reference";
    WriteWholeFile(output, "earlier");
    WriteWholeFile(victim, "the victim's own");
    {
      OutputFile file(reference);
      c.write(file);
      file.Commit();
    }
    ASSERT_GT(ReadWholeFile(reference).size(), 100u);
    {
      OutputFile file(output);
      ASSERT_EQ(unlink(file.TempPath().c_str()), 0);
      ASSERT_EQ(symlink(victim.c_str(), file.TempPath().c_str()), 0);
      c.write(file);
      const std::string left = ReadWholeFile(victim);
      EXPECT_TRUE(left == "the victim's own") << "the victim now holds " << left.size() << " bytes";
      EXPECT_TRUE(Contents(file.Target().fd) == ReadWholeFile(reference));
      EXPECT_EQ(ThrownMessage([&] { file.Commit(); }),
                "Can't write " + output + ": its temporary file " + file.TempPath() + " was replaced");
    }
    struct stat info;
    ASSERT_EQ(lstat(output.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadWholeFile(output), "earlier");
    EXPECT_EQ(ListDirectory(dir.Path()), (std::vector<std::string>{"link.icc", "out", "reference", "victim"}));
  }
}
