/*
 * Finds and opens colour profiles by name, role or pixel type, and keeps a browsable list of those
 * available. A name leads to the display's profile, to the built-in sRGB or to a file on the
 * search path; roles and pixel types are first turned into a name through the configuration
 * options. The list is built on demand from the search path and dropped whenever the path changes.
 * Its entries begin as bare names and open their profile through the manager when first asked for
 * a detail. The display's profile arrives as bytes and is kept in a temporary file, so that it
 * opens like the others.
 */
#include "cms/profile_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <glib.h>
#include <unistd.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/fd_io.h"
#include "base/printable_text.h"
#include "cms/display_profile.h"
#include "cms/profile.h"
#include "config/config_file.h"
#include "base/temp_dir.h"
#include "cms/pixel_type.h"

namespace {

// Each profile name is paired with an "Active" switch, so a name can stay configured while it is
// turned off. By default only the RGB and monitor profiles are on: the CMYK default has a name but
// a 0 switch, so OpenRoleProfile returns null for it.
const ConfigTemplate kOptions[] = {
    {"DefaultRGBProfile", CONFIG_STRING, kBuiltinSRGBProfileName, 0, 0.0},
    {"DefaultRGBProfileActive", CONFIG_INTEGER, nullptr, 1, 0.0},
    {"DefaultCMYKProfile", CONFIG_STRING, "USWebCoatedSWOP.icc", 0, 0.0},
    {"DefaultCMYKProfileActive", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"DefaultGreyProfile", CONFIG_STRING, nullptr, 0, 0.0},
    {"DefaultGreyProfileActive", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"PrinterProfile", CONFIG_STRING, nullptr, 0, 0.0},
    {"PrinterProfileActive", CONFIG_INTEGER, nullptr, 0, 0.0},
    {"MonitorProfile", CONFIG_STRING, kSystemMonitorProfileName, 0, 0.0},
    {"MonitorProfileActive", CONFIG_INTEGER, nullptr, 1, 0.0},
    {"RenderingIntent", CONFIG_INTEGER, nullptr, 0, 0.0},
    // The shared system directories first, then the user's own (the XDG data
    // directory and the older ~/.color/icc).
    {"ProfilePath", CONFIG_STRING,
     "/usr/share/color/icc;/usr/local/share/color/icc;$HOME/.local/share/icc;$HOME/.color/icc",
     0, 0.0},
    {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

// Options older versions wrote that nothing reads any more.
constexpr const char* kRetiredOptions[] = {"ExportProfile", "ExportProfileActive", "ProofMode"};

// The pair of option names that OpenRoleProfile reads for a role. A new role needs a row at its
// own index in kRoles and a wider range check there.
struct RoleOptions {
  const char* profile;
  const char* active;
};

// Indexed by ProfileRole.
const RoleOptions kRoles[] = {
    {nullptr, nullptr},
    {"MonitorProfile", "MonitorProfileActive"},
    {"MonitorProfile", "MonitorProfileActive"},
    {"PrinterProfile", "PrinterProfileActive"},
    {"DefaultRGBProfile", "DefaultRGBProfileActive"},
    {"DefaultCMYKProfile", "DefaultCMYKProfileActive"},
    {"DefaultGreyProfile", "DefaultGreyProfileActive"},
};

void LogLine(const std::string& text) {
  // The text goes through "%s" because file names and error messages may contain percent signs.
  std::fprintf(stderr, "%s\n", PrintableText(text).c_str());
  std::fflush(stderr);
}

void InfoLine(const std::string& text) { Info() << PrintableText(text) << std::endl; }

// Exactly four characters of the extension are compared, so "x.iccx" counts
// and "x.icc.bak" does not; a leading dot alone is no extension.
bool IsProfileFileName(const char* name) {
  const char* dot = std::strrchr(name, '.');
  const char* extension = dot && dot != name ? dot : name;
  // Case is ignored by ASCII rules whatever the locale, so "SWOP.ICC" and "a.b.icm" both match.
  return g_ascii_strncasecmp(extension, ".icc", 4) == 0 ||
         g_ascii_strncasecmp(extension, ".icm", 4) == 0;
}

// The file's real path (links and "..", resolved), "" when it has none.
std::string RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// Deep enough for any colour folder's layout, and a stop for link loops
// that realpath alone would not see through mount tricks.
constexpr int kMaxFolderDepth = 8;

// Adds to `names` the profile files in `directory` and the folders below it,
// each named `prefix` + its path below `directory`; `seen` holds the real
// paths of the files and folders already visited.
void ListFolder(const std::string& directory, const std::string& prefix, int depth,
                std::set<std::string>& seen, std::vector<std::string>& names) {
  const std::string real = RealPath(directory);
  // The insertion doubles as the visited test: a folder reached again through a link or a second
  // search directory is skipped. Links that lead nowhere have no real path and stop here too.
  if (real.empty() || !seen.insert(real).second) return;
  GDir* dir = g_dir_open(directory.c_str(), 0, nullptr);
  if (!dir) return;
  std::vector<std::string> entries;
  while (const char* name = g_dir_read_name(dir)) entries.emplace_back(name);
  // The names were copied because GLib owns the strings it returns. Closing before the recursion
  // keeps one directory open at a time, however deep the tree.
  g_dir_close(dir);
  // A fixed order, the folder's own files before its subfolders, so that of
  // two names for one file the shorter one is kept, and always the same.
  std::sort(entries.begin(), entries.end());
  const std::string base = directory.back() == '/' ? directory : directory + '/';
  std::vector<std::string> folders;
  for (const std::string& name : entries) {
    const std::string path = base + name;
    // The test follows links and comes before the extension check, so a folder named "press.icc"
    // is searched, not listed as a profile.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      folders.push_back(name);
    } else if (IsProfileFileName(name.c_str())) {
      const std::string file = RealPath(path);
      if (!file.empty() && seen.insert(file).second) names.push_back(prefix + name);
    }
  }
  // The search directory itself is depth 0, so files in folders eight levels down are still listed
  // but nothing below them. A file coated.icc in the subfolder press gets the name
  // "press/coated.icc", built from the prefix passed down.
  if (depth >= kMaxFolderDepth) return;
  for (const std::string& name : folders)
    ListFolder(base + name, prefix + name + '/', depth + 1, seen, names);
}

}  // namespace

// The manager is not owned and must outlive the entry, which calls back into it from Load().
ProfileEntry::ProfileEntry(ProfileManager* manager, std::string name)
    : manager(manager), name(std::move(name)) {}

// Opens the profile just long enough to copy its details. `loaded` is set last, so when the
// profile is not found or opening throws, the next getter tries again; until one succeeds the
// getters return the initial values. An exception from OpenProfile passes through the getter to
// its caller.
void ProfileEntry::Load() {
  if (loaded) return;
  std::unique_ptr<CMSProfile> profile = manager->OpenProfile(name.c_str());
  if (!profile) return;
  colourspace = profile->GetColourSpace();
  deviceclass = cmsGetDeviceClass(profile->Handle());
  isdevicelink = profile->IsDeviceLink();
  description = profile->GetDescription();
  filename = profile->GetFilename() ? profile->GetFilename() : "";
  loaded = true;
}

const char* ProfileEntry::GetName() {
  Load();
  return name.c_str();
}

const char* ProfileEntry::GetDescription() {
  Load();
  return description ? description->c_str() : nullptr;
}

int ProfileEntry::GetColourSpace() {
  Load();
  return colourspace;
}

cmsProfileClassSignature ProfileEntry::GetDeviceClass() {
  Load();
  return deviceclass;
}

bool ProfileEntry::IsDeviceLink() {
  Load();
  return isdevicelink;
}

const char* ProfileEntry::GetFilename() {
  Load();
  return filename.empty() ? nullptr : filename.c_str();
}

ProfileManager::ProfileManager(ConfigFile* file, const char* section)
    : ConfigDB(kOptions, kRetiredOptions) {
  file->AddHandler<SearchPathHandlerDBHandler>(section, this, this, "ProfilePath");
  AddPath(GetString("ProfilePath"));
}

// Besides reading the profile now, the flag makes every list rebuild read it again. Monitor
// correction is switched on only when a profile was obtained, and then even over a configured 0.
void ProfileManager::UseDisplayProfile() {
  usesdisplay = true;
  DetectMonitorProfile();
  if (!monitorprofile.empty()) SetInt("MonitorProfileActive", 1);
}

ProfileManager::~ProfileManager() {
  ClearProfileList();
  if (!monitorprofile.empty()) std::remove(monitorprofile.c_str());
}

// Null means no such profile: an empty name, or one not found on the search path. A file that is
// found but can't be opened throws VL_Error instead, except for the display's profile, which gives
// way to the built-in sRGB. While no display profile is held, its reserved name is looked up on
// the search path like any other.
std::unique_ptr<CMSProfile> ProfileManager::OpenProfile(const char* name) {
  if (!name || !*name) return nullptr;
  if (std::strcmp(name, kSystemMonitorProfileName) == 0 && !monitorprofile.empty()) {
    try {
      return std::make_unique<CMSProfile>(monitorprofile.c_str());
    } catch (const VL_Error&) {
      LogLine("Couldn't open monitor profile - falling back to builtin sRGB");
      return std::make_unique<CMSProfile>();
    }
  }
  if (std::strcmp(name, kBuiltinSRGBProfileName) == 0) return std::make_unique<CMSProfile>();
  const std::string path = SearchPaths(name);
  if (path.empty()) return nullptr;
  return std::make_unique<CMSProfile>(path.c_str());
}

std::unique_ptr<CMSProfile> ProfileManager::OpenRoleProfile(ProfileRole role) {
  // Keeps the index inside kRoles and away from its first row, whose option names are null.
  if (role <= PROFILE_ROLE_NONE || role > PROFILE_ROLE_DEFAULT_GREY) return nullptr;
  const RoleOptions& options = kRoles[role];
  if (GetInt(options.active) == 0) return nullptr;
  return OpenProfile(GetString(options.profile));
}

std::unique_ptr<CMSProfile> ProfileManager::OpenDefaultProfile(int type) {
  // Alpha doesn't affect the choice of profile, so RGB with and without it share one default. The
  // result is null when that default is switched off.
  switch (type & ~IS_TYPE_ALPHA) {
    case IS_TYPE_GREY: return OpenRoleProfile(PROFILE_ROLE_DEFAULT_GREY);
    case IS_TYPE_RGB: return OpenRoleProfile(PROFILE_ROLE_DEFAULT_RGB);
    case IS_TYPE_CMYK: return OpenRoleProfile(PROFILE_ROLE_DEFAULT_CMYK);
    default: throw VL_Error("Image colourspace not yet handled...");
  }
}

void ProfileManager::DetectMonitorProfile() {
  std::vector<std::uint8_t> bytes = ReadDisplayProfile();
  if (bytes.empty()) {
    InfoLine("No profile associated with default display.");
    return;
  }
  // An unchanged display profile keeps its existing file, so repeated rebuilds don't write it
  // again.
  if (bytes != monitorbytes || monitorprofile.empty()) {
    // The display's profile lives in the run's private directory, under a
    // name nobody else can predict or pre-create.
    try {
      if (!tempdir) tempdir = PrivateTempDir::Acquire();
      const std::string path = tempdir->NewName("monitor") + ".icc";
      const int fd = PrivateTempDir::CreateFile(path);
      if (fd < 0) throw VL_Error("Can't write the display profile to " + path);
      const bool written = WriteAll(fd, bytes.data(), bytes.size());
      // close() comes first in the condition so that the descriptor is released even after a
      // failed write; it can also report a write error that surfaced late.
      if (close(fd) != 0 || !written) {
        std::remove(path.c_str());
        throw VL_Error("Can't write the display profile to " + path);
      }
      // The old file is removed only once the new one is complete, so any failure above leaves the
      // previous profile in use.
      if (!monitorprofile.empty()) std::remove(monitorprofile.c_str());
      monitorprofile = path;
      monitorbytes = std::move(bytes);
    } catch (const VL_Error& error) {
      LogLine(std::string("Error: ") + error.what());
      return;
    }
  }
  InfoLine("Got profile: " + monitorprofile + ", " + std::to_string(monitorprofile.size()) +
          " characters");
}

void ProfileManager::EnsureProfileList() {
  // Empty can stand for "not built" because a rebuild always adds at least the built-in sRGB.
  if (profilelist.empty()) RebuildProfileList();
}

ProfileEntry* ProfileManager::FirstProfileEntry() {
  EnsureProfileList();
  return profilelist.empty() ? nullptr : profilelist.front().get();
}

ProfileEntry* ProfileManager::ProfileEntryAt(int index) {
  EnsureProfileList();
  if (index < 0 || static_cast<std::size_t>(index) >= profilelist.size()) return nullptr;
  return profilelist[static_cast<std::size_t>(index)].get();
}

int ProfileManager::CountProfileEntries() {
  EnsureProfileList();
  return static_cast<int>(profilelist.size());
}

// Searches the list as it stands without building it, so the result is null after a path change
// until one of the other accessors has rebuilt the list.
ProfileEntry* ProfileManager::FindProfileEntry(const char* name) {
  if (!name) return nullptr;
  for (const auto& entry : profilelist)
    if (entry->name == name) return entry.get();
  return nullptr;
}

void ProfileManager::RebuildProfileList() {
  ClearProfileList();
  // Collected oldest first, then reversed: each entry goes in ahead of the
  // ones found before it.
  profilelist.push_back(std::make_unique<ProfileEntry>(this, kBuiltinSRGBProfileName));
  for (const std::string& name : ListProfileFiles()) {
    // The same relative name under two search directories is listed once, for the directory that
    // comes first.
    if (FindProfileEntry(name.c_str())) {
      InfoLine("Found " + name);
      continue;
    }
    profilelist.push_back(std::make_unique<ProfileEntry>(this, name));
  }
  if (usesdisplay) DetectMonitorProfile();
  if (!monitorprofile.empty())
    profilelist.push_back(std::make_unique<ProfileEntry>(this, kSystemMonitorProfileName));
  // With files A and B found in that order, the list sRGB, A, B, monitor becomes monitor, B, A,
  // sRGB. The links are set afterwards because they follow the final order.
  std::reverse(profilelist.begin(), profilelist.end());
  for (std::size_t i = 0; i + 1 < profilelist.size(); ++i) profilelist[i]->next = profilelist[i + 1].get();
}

// Destroys the entries, so pointers to them, and strings obtained from them, must not be kept
// across a path change or a rebuild.
void ProfileManager::ClearProfileList() { profilelist.clear(); }

void ProfileManager::AddPath(const char* paths) {
  ClearProfileList();
  SearchPathHandler::AddPath(paths);
}

void ProfileManager::RemovePath(const char* directory) {
  ClearProfileList();
  SearchPathHandler::RemovePath(directory);
}

void ProfileManager::ClearPaths() {
  ClearProfileList();
  SearchPathHandler::ClearPaths();
}

std::vector<std::string> ProfileManager::ListProfileFiles() {
  std::vector<std::string> names;
  // Shared by all search directories, so a file reachable from several is listed once, under the
  // first that leads to it.
  std::set<std::string> seen;
  for (const char* directory = GetNextPath(nullptr); directory; directory = GetNextPath(directory))
    if (*directory) ListFolder(directory, "", 0, seen, names);
  return names;
}
