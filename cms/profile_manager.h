#pragma once
// The colour-management settings section and the place where profiles are
// found by name: the options of "[ColourMangement]", the profile search path
// kept in step with its ProfilePath option, the display's profile, and a
// lazily built list of the profiles on the search path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <lcms2.h>

#include "config/config_db.h"
#include "config/search_path.h"

class CMSProfile;
class ConfigFile;
class PrivateTempDir;
class ProfileManager;

enum ProfileRole {
  PROFILE_ROLE_NONE = 0,
  PROFILE_ROLE_DISPLAY = 1,
  PROFILE_ROLE_DISPLAY_PROOF = 2,
  PROFILE_ROLE_PRINTER = 3,
  PROFILE_ROLE_DEFAULT_RGB = 4,
  PROFILE_ROLE_DEFAULT_CMYK = 5,
  PROFILE_ROLE_DEFAULT_GREY = 6,
};

// The two names that do not name files.
inline constexpr const char* kSystemMonitorProfileName = "<System monitor profile>";
inline constexpr const char* kBuiltinSRGBProfileName = "<Built-in sRGB profile>";

// One profile of the list. Owned by the manager; valid until the list is next
// emptied (any search-path change, RebuildProfileList, ClearProfileList).
// Every query first opens the profile once to learn its details, and so may
// throw the profile's VL_Error ("Can't open profile NAME: REASON"); a profile that can no
// longer be found leaves the entry unloaded (no description, space 0).
class ProfileEntry {
public:
  ProfileEntry(ProfileManager* manager, std::string name);
  ProfileEntry(const ProfileEntry&) = delete;
  ProfileEntry& operator=(const ProfileEntry&) = delete;

  // The file name as found in a search directory, or one of the special names.
  const char* GetName();
  // The profile's description; nullptr while not loaded.
  const char* GetDescription();
  // The IS_TYPE_* colour-space code; 0 while not loaded.
  int GetColourSpace();
  // The ICC profile/device class (output, display...); 0 while not loaded.
  cmsProfileClassSignature GetDeviceClass();
  bool IsDeviceLink();
  // The file the profile was opened from; nullptr for the built-in sRGB and
  // while not loaded.
  const char* GetFilename();
  // The next entry, nullptr at the end.
  ProfileEntry* Next() const { return next; }

private:
  friend class ProfileManager;
  void Load();

  ProfileManager* manager;
  ProfileEntry* next = nullptr;
  std::string name;
  bool loaded = false;
  std::optional<std::string> description;
  int colourspace = 0;
  cmsProfileClassSignature deviceclass{};
  bool isdevicelink = false;
  std::string filename;
};

class ProfileManager : public ConfigDB, public SearchPathHandler {
public:
  // Registers the section `section` (the core passes "[ColourMangement]") with
  // `file`, whose handler keeps a pointer to this manager: the file must not
  // read or write settings after the manager is gone. Starts from the default
  // options and search path; asks no display for its profile (a batch run
  // never does).
  ProfileManager(ConfigFile* file, const char* section);
  ~ProfileManager() override;

  // A new profile for a name: "<Built-in sRGB profile>", "<System monitor
  // profile>" (falls back to the built-in sRGB when the display's profile
  // cannot be opened), or a file found on the search path. nullptr for a null
  // or empty name or a file that is not found. Throws VL_Error("Can't open
  // profile") for a found file that is not a profile.
  std::unique_ptr<CMSProfile> OpenProfile(const char* name);
  // The profile configured and enabled for `role`, or nullptr. Throws as OpenProfile.
  std::unique_ptr<CMSProfile> OpenRoleProfile(ProfileRole role);
  // The enabled default profile for a pixel type (alpha flag ignored), or
  // nullptr. Throws VL_Error("Image colourspace not yet handled...") for types
  // other than grey, RGB and CMYK, and as OpenProfile.
  std::unique_ptr<CMSProfile> OpenDefaultProfile(int type);

  // For the window, once GTK has opened its display: the display's profile
  // is looked for now (DetectMonitorProfile), MonitorProfileActive set when
  // one is found, and looked for again whenever the list is rebuilt.
  void UseDisplayProfile();
  // Asks the X11 display (when GTK has one open) for its profile, the root
  // window's _ICC_PROFILE property, and keeps a copy of it in the private
  // temporary directory. Leaves a known profile as it was when none is found.
  void DetectMonitorProfile();
  // The path of the display's profile copy; "" when none is known.
  const std::string& GetMonitorProfilePath() const { return monitorprofile; }

  // The list, built on first use: the display's profile (when known: asked
  // for again after UseDisplayProfile), the profile files in the reverse of
  // the order found, the built-in sRGB last.
  // The files are those of each search directory and of the folders below
  // it (named relative to it, "ghostscript/default_cmyk.icc"), each file
  // listed once however many names or folders reach it.
  ProfileEntry* FirstProfileEntry();
  ProfileEntry* ProfileEntryAt(int index);
  int CountProfileEntries();
  // The entry called exactly `name` in the current list (not built by this).
  ProfileEntry* FindProfileEntry(const char* name);
  void RebuildProfileList();
  void ClearProfileList();

  // Search-path changes empty the profile list.
  void AddPath(const char* paths) override;
  void RemovePath(const char* directory) override;
  void ClearPaths() override;

private:
  void EnsureProfileList();
  // The names of the profile files (extension starting with ".icc" or
  // ".icm" in any case) in and below every search directory, in search
  // order, each real file once.
  std::vector<std::string> ListProfileFiles();

  std::vector<std::unique_ptr<ProfileEntry>> profilelist;
  std::string monitorprofile;
  std::vector<std::uint8_t> monitorbytes;
  bool usesdisplay = false;
  std::shared_ptr<PrivateTempDir> tempdir;
};
