/*
 * Reads the command line with getopt_long into the core's settings and a CommandLine. The options
 * come from a fixed list here and from the conversion options' table, so a flag added to the table
 * is parsed without a change to the parser. The look-ahead functions run the same grammar over a
 * copy, to answer questions that come before the real parse in ParseOptions. Accepted options that
 * child processes need are also collected in `applied`, as words that can be parsed again. All
 * passes share getopt's global variables, so they must not run in two threads at once.
 */
#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <getopt.h>

#include <glib.h>

#include "base/error.h"
#include "base/printable_text.h"
#include "base/version.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "workflow/conversion_options.h"

namespace {

// Long options without a letter of their own.
constexpr int kReportOption = 0x100;
// These values lie above any character, so that getopt's result cannot be taken for a letter, and
// below 0x200, where those of the table begin.
constexpr int kNoCacheOption = 0x101;
constexpr int kWatchOption = 0x110;
constexpr int kVerboseOption = 0x111;
// A flag of the conversion options' table without a letter: this plus its
// index there.
constexpr int kTableOption = 0x200;

// getopt's value for the table's option `index`.
int TableValue(std::size_t index) {
  // An entry with a letter is known by it; one without, at index 3, gets 0x203. The index must be
  // the one in the table, since TableOption compares against the same values.
  const ConversionOption& entry = ConversionOptions()[index];
  return entry.letter ? entry.letter : kTableOption + int(index);
}

// Built once, on the first call. A colon after a letter means that it takes an argument. A letter
// of the fixed text must not be used by a table entry with a flag as well: ParseOptions asks the
// table first, so the entry would take it.
const std::string& ShortOptions() {
  static const std::string letters = [] {
    std::string text = "hvqp:o:j:O:";
    for (const ConversionOption& entry : ConversionOptions())
      if (entry.letter) text += std::string(1, entry.letter) + (entry.value == FlagValue::Switch ? "" : ":");
    return text;
  }();
  return letters;
}

// The array lives in a static vector, so the pointer stays valid for the whole run. The null third
// field in each entry makes getopt_long return the fourth instead of storing it.
const option* LongOptions() {
  static const std::vector<option> options = [] {
    std::vector<option> list = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"default-profile", required_argument, nullptr, 'p'},
        {"output-profile", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"report", optional_argument, nullptr, kReportOption},
        {"no-cache", no_argument, nullptr, kNoCacheOption},
        {"output-dir", required_argument, nullptr, 'O'},
        {"quiet", no_argument, nullptr, 'q'},
        {"watch", required_argument, nullptr, kWatchOption},
        {"verbose", no_argument, nullptr, kVerboseOption},
    };
    // Entries without a flag are settings that have no long option, and are passed over.
    for (std::size_t i = 0; i < ConversionOptions().size(); ++i)
      if (const char* flag = ConversionOptions()[i].flag)
        list.push_back({flag, ConversionOptions()[i].value == FlagValue::Switch ? no_argument : required_argument,
                        nullptr, TableValue(i)});
    // getopt_long is given no length and finds the end by this zero entry.
    list.push_back({nullptr, 0, nullptr, 0});
    return list;
  }();
  return options.data();
}

// The table's option that getopt's value `c` stands for, or nullptr.
const ConversionOption* TableOption(int c) {
  for (std::size_t i = 0; i < ConversionOptions().size(); ++i)
    if (ConversionOptions()[i].flag && TableValue(i) == c) return &ConversionOptions()[i];
  return nullptr;
}

void SetOption(VL_Core& core, CommandLine& line, char option, const char* setting,
               const char* value) {
  // The value is recorded as a word of its own. getopt takes the word after such an option as its
  // argument even when it starts with a dash.
  core.settings.SetString(setting, value);
  line.applied.insert(line.applied.end(), {std::string("-") + option, value});
}

// A flag of the conversion options' table, taken as its FlagValue says.
void SetTableOption(VL_Core& core, CommandLine& line, const ConversionOption& entry, const char* invocation,
                    const char* value) {
  switch (entry.value) {
    case FlagValue::Choice:
      try {
        // Checked before anything is stored, so a refused word changes neither the setting nor
        // `applied`. The error becomes a usage message and exit status 2.
        CheckConversionOption(entry.setting, value);
      } catch (const VL_Error& error) {
        std::fprintf(stderr, "%s: %s\n", invocation, error.what());
        PrintUsage(stderr);
        throw VL_Exit{2};
      }
      core.settings.SetString(entry.setting, value);
      break;
    case FlagValue::Number:
      // An error from this check is not caught here but goes on to the caller, without the usage
      // text. atoi reports no errors itself, so the check has to come first.
      CheckConversionOption(entry.setting, value);
      core.settings.SetInt(entry.setting, std::atoi(value));
      break;
    case FlagValue::Text:
      core.settings.SetString(entry.setting, value);
      break;
    case FlagValue::Switch:
      core.settings.SetInt(entry.setting, 1);
      break;
  }
  // With the letter k and the value 300 the words are "-k" and "300"; without a letter the long
  // flag stands in its place. A switch adds one word only, its `value` being null.
  const std::string flag = entry.letter ? std::string("-") + entry.letter : std::string("--") + entry.flag;
  line.applied.push_back(flag);
  if (entry.value != FlagValue::Switch) line.applied.push_back(value);
}

// A profile the command line names must open: converting with the settings'
// profile in its place would print for another printer.
void SetProfileOption(VL_Core& core, CommandLine& line, char option, const char* setting,
                      const char* name) {
  // The profile is opened as a test only. A failure throws before the setting or `applied` has
  // changed.
  if (!core.OpenProfile(name)) throw ProfileOpenError(name, g_strerror(ENOENT));
  SetOption(core, line, option, setting, name);
}

// -j's argument: a whole number from 0 up, else -1.
int ParseJobs(const char* text) {
  char* end = nullptr;
  // strtol sets errno only on an error, such as a number too large for a long, so it is cleared
  // first. "" fails because nothing was read, "4x" because text is left over, "-1" by its sign. 0
  // is accepted.
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

}  // namespace

namespace {

// Reads the command line as ParseOptions will, without a word of it
// printed, handing each option to `look`; returns getopt's index of the
// first image name. getopt permutes what it parses: a copy, so that the
// real parse sees the command line as it was.
int LookAhead(int argc, char** argv, const std::function<void(int, const char*)>& look) {
  std::vector<char*> words(argv, argv + argc);
  // The argument array has to end in a null pointer, as the real one does.
  words.push_back(nullptr);
  // With opterr at 0 getopt prints no messages. The old value is put back afterwards, so that the
  // real parse reports the errors.
  const int savederr = opterr;
  opterr = 0;
  optind = 0;
  for (int c; (c = getopt_long(argc, words.data(), ShortOptions().c_str(), LongOptions(), nullptr)) != -1;)
    look(c, optarg);
  opterr = savederr;
  // By now the options have been moved before the names: "vellumine a.jpg -q" gives 2. When there
  // are no names the result equals argc.
  return optind;
}

}  // namespace

bool QuietRequested(int argc, char** argv) {
  // Going through the real grammar matters here: in "-O -q" the second word is a folder's name and
  // asks for no quiet, while a -q after the image names does count.
  bool quiet = false;
  LookAhead(argc, argv, [&](int c, const char*) { quiet = quiet || c == 'q'; });
  return quiet;
}

bool VerboseRequested(int argc, char** argv) {
  bool verbose = false;
  LookAhead(argc, argv, [&](int c, const char*) { verbose = verbose || c == kVerboseOption; });
  return verbose;
}

bool WindowRequested(int argc, char** argv) {
  // As ParseOptions keeps it: the last --watch counts, and an empty one is none.
  bool watch = false;
  bool ends = false;
  const int first = LookAhead(argc, argv, [&](int c, const char* value) {
    // The value cannot be null, as --watch requires an argument. "--watch in --watch ''" therefore
    // ends as false.
    if (c == kWatchOption) watch = *value != '\0';
    // ParseOptions ends the run on help, version and wrong options, so none of them is a reason to
    // start the toolkit. A missing argument is reported as '?' too.
    if (c == 'h' || c == 'v' || c == '?' || c == ':') ends = true;
  });
  return first >= argc && !watch && !ends;
}

// Takes the toolkit's options out of `argv`, changing the array and the count in place, and
// returns whether --g-fatal-warnings was among them. A caller that still needs the full command
// line must pass a copy, as main does.
bool TakeToolkitOptions(int& argc, char**& argv) {
  // The values are of no use without the toolkit; FILENAME keeps GLib from
  // converting them, and so from failing on one that is no text.
  g_autofree gchar* display = nullptr;
  g_autofree gchar* windowclass = nullptr;
  g_autofree gchar* name = nullptr;
  g_auto(GStrv) modules = nullptr;
  gboolean fatal = FALSE;
  const GOptionEntry entries[] = {
      {"display", 0, 0, G_OPTION_ARG_FILENAME, &display, nullptr, nullptr},
      {"class", 0, 0, G_OPTION_ARG_FILENAME, &windowclass, nullptr, nullptr},
      {"name", 0, 0, G_OPTION_ARG_FILENAME, &name, nullptr, nullptr},
      {"gtk-module", 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &modules, nullptr, nullptr},
      {"g-fatal-warnings", 0, 0, G_OPTION_ARG_NONE, &fatal, nullptr, nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_autoptr(GOptionContext) context = g_option_context_new(nullptr);
  // GLib would otherwise answer --help itself and exit; like the unknown options, it has to stay
  // in the array for ParseOptions.
  g_option_context_set_help_enabled(context, FALSE);
  g_option_context_set_ignore_unknown_options(context, TRUE);
  g_option_context_add_main_entries(context, entries, nullptr);
  // No error is asked for. When the parse fails, as on a --display without its value, the words
  // stay in place and ParseOptions meets them.
  g_option_context_parse(context, &argc, &argv, nullptr);
  return fatal;
}

void PrintUsage(std::FILE* to) {
  std::fputs("Usage: vellumine [options] image ...\n", to);
  std::fputs(
      "\t-h --help\t\tdisplay this message\n"
      "\t-v --version\t\tdisplay version\n",
      to);
  // The table supplies the text, but the order is fixed by the calls below. An option new to the
  // table is missing from this help until it gets a call of its own.
  const auto usage = [to](const char* setting) { std::fputs(ConversionOptionOf(setting).usage, to); };
  usage("ArgyllPath_TIFFGamut");
  usage("ArgyllPath_ICCLink");
  std::fputs(
      "\t-p --default-profile\tUse the specified ICC profile\n"
      "\t\t\t\tif no embedded profile is present\n"
      "\t-o --output-profile\tICC profile of output device\n",
      to);
  usage("SourceVC");
  usage("DestVC");
  std::fputs(
      "\t-j --jobs\t\tNumber of images to process at once (0: one per core)\n"
      "\t   --report\t\tPrint how far the devicelink differs from a normal conversion\n"
      "\t   --no-cache\t\tMake every devicelink anew, without the cache\n"
      "\t-O --output-dir\t\tFolder for the output files (made when missing)\n",
      to);
  usage("TIFFCompression");
  usage("InkLimit");
  usage("BlackGeneration");
  usage("SaveLink");
  usage("Rotate");
  std::fputs(
      "\t-q --quiet\t\tPrint only warnings, errors and the report\n"
      "\t   --report=json\tThe report as one JSON object per image and line\n"
      "\t   --watch\t\tProcess each image put into the folder until stopped\n"
      "\t   --verbose\t\tAlso print the developer's trace lines\n"
      "\n"
      "An output TIFF file will be created, transformed to the\n"
      "output profile's colour space with a transform tailored to the\n"
      "specified image, using Argyll's tiffgamut and icclink utilities.\n",
      to);
  std::fflush(to);
}

// Options take effect one by one in their order, so a later one overrides an earlier one, and
// those before a wrong one have already changed the core when this throws. getopt also reorders
// `argv`: on return the image names run from `first` to its end.
CommandLine ParseOptions(VL_Core& core, int argc, char** argv) {
  CommandLine line;
  // 0 rather than 1 makes glibc's parser start afresh, also on a second call.
  optind = 0;
  for (;;) {
    int c = getopt_long(argc, argv, ShortOptions().c_str(), LongOptions(), nullptr);
    if (const ConversionOption* entry = TableOption(c)) {
      SetTableOption(core, line, *entry, argv[0], optarg);
      continue;
    }
    switch (c) {
      case -1:
        line.first = optind;
        // Added only here, once the last --report has settled the form: "--report=json --report"
        // gives the single word "--report".
        if (line.report) line.applied.emplace_back(line.json ? "--report=json" : "--report");
        return line;
      case 'p':
        SetProfileOption(core, line, 'p', "SrcProfile", optarg);
        break;
      case 'o':
        SetProfileOption(core, line, 'o', "DstProfile", optarg);
        break;
      case 'j':
        // Neither the number of jobs nor the watched folder goes into `applied`, so a child
        // started with those words inherits neither.
        line.jobs = ParseJobs(optarg);
        if (line.jobs < 0) {
          std::fprintf(stderr, "%s: invalid number of jobs -- '%s'\n", argv[0], optarg);
          PrintUsage(stderr);
          throw VL_Exit{2};
        }
        break;
      case kReportOption:
        // An optional argument is read only when joined by "=". In "--report json" the second word
        // is an image name and optarg is null, which means the text form.
        if (optarg && std::strcmp(optarg, "json") != 0) {
          std::fprintf(stderr, "%s: Unknown report format '%s': --report or --report=json\n", argv[0],
                       PrintableText(optarg).c_str());
          PrintUsage(stderr);
          throw VL_Exit{2};
        }
        line.report = true;
        line.json = optarg != nullptr;
        break;
      case 'q':
        if (!line.quiet) line.applied.emplace_back("-q");
        line.quiet = true;
        break;
      case kNoCacheOption:
        // The switch itself tells whether the word has been recorded: a second --no-cache finds it
        // off and adds nothing.
        if (core.useLinkCache) line.applied.emplace_back("--no-cache");
        core.useLinkCache = false;
        break;
      case 'O':
        line.outputdir = optarg;
        // Each -O is recorded, and the last one counts here as well as in a child that parses the
        // words again.
        line.applied.insert(line.applied.end(), {"-O", optarg});
        break;
      case kWatchOption:
        line.watchdir = optarg;
        break;
      case kVerboseOption:
        // Read before the parse (VerboseRequested); kept for -j's and --watch's children.
        if (std::find(line.applied.begin(), line.applied.end(), "--verbose") == line.applied.end())
          line.applied.emplace_back("--verbose");
        break;
      case 'v':
        std::fprintf(stderr, "vellumine %s\n", vellumine_version());
        std::fflush(stderr);
        throw VL_Exit{0};
      case 'h':
        PrintUsage(stdout);
        throw VL_Exit{0};
      default:
        // getopt has already printed what was wrong, as opterr is on during this parse, so only
        // the usage follows.
        PrintUsage(stderr);
        throw VL_Exit{2};
    }
  }
}
