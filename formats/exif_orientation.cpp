#include "formats/exif_orientation.h"

#include <cstring>
#include <memory>
#include <vector>

#include <libexif/exif-data.h>

namespace {

constexpr unsigned char EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};
// Far beyond the 64 KiB a JPEG marker holds; a larger block is not EXIF
// that any camera wrote.
constexpr std::size_t EXIF_MAX_BYTES = 4u * 1024 * 1024;

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

}  // namespace

int exif_orientation(const unsigned char* data, std::size_t length)
{
  if (!data || length < 8 || length > EXIF_MAX_BYTES)
    return 1;
  // libexif finds the block by its JPEG header; a bare TIFF structure (PNG
  // eXIf) gets one in front.
  std::vector<unsigned char> block;
  if (std::memcmp(data, EXIF_HEADER, sizeof EXIF_HEADER) != 0) {
    block.assign(EXIF_HEADER, EXIF_HEADER + sizeof EXIF_HEADER);
    block.insert(block.end(), data, data + length);
    data = block.data();
    length = block.size();
  }
  std::unique_ptr<ExifData, ExifDataUnref> exif(exif_data_new());
  if (!exif)
    return 1;
  // Read only: no entries added or "fixed" to follow the standard.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), data, static_cast<unsigned int>(length));

  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data
      || entry->size < 2)
    return 1;
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return value >= 1 && value <= 8 ? value : 1;
}
