#include "packer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>

#include "archive_fixtures.h"
#include "ignore_rules.h"
#include "platform/fake/fake_os.h"
#include "shared/app_rules.h"
#include "shared/exe_utils.h"
#include "shared/icon_image.h"
#include "shared/pe_resources.h"
#include "shared/program_constants.h"

namespace tessel::shared {
namespace {

namespace fs = std::filesystem;

const std::string kDemo = TESSEL_SOURCE_DIR "/examples/demo";

struct PackRun {
  int code;
  std::string out;
  std::string err;
};

// A runtime image carries the runtime's mark somewhere in its data.
std::vector<uint8_t> MarkedAsRuntime(std::vector<uint8_t> image) {
  const std::string mark = RuntimeImageMark();
  std::copy(mark.begin(), mark.end(), image.end() - 0x100);
  return image;
}

// As a signing tool leaves an image: a certificate table of `size` bytes
// at its end, named by the security directory (PE32+), then `after` bytes
// appended later.
std::vector<uint8_t> Signed(std::vector<uint8_t> image, uint32_t size, size_t after = 0) {
  const auto table = static_cast<uint32_t>(image.size());
  image.resize(image.size() + size + after, 0xA5);
  test::Put32(image, 0x58 + 108, 16);
  test::Put32(image, 0x58 + 112 + 32, table);
  test::Put32(image, 0x58 + 112 + 36, size);
  return image;
}

PackRun Pack(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunPacker(args, out, err, false);
  return {code, out.str(), err.str()};
}

class PackerTest : public ::testing::Test {
 public:
  void SetUp() override {
    app_ = dir_.File("app");
    runtime_ = dir_.File("runtime");
    output_ = dir_.File("out/packed");
    fs::create_directories(Utf8ToPath(dir_.File("out")));
    test::WriteBytes(runtime_, MarkedAsRuntime(test::MakePe({{0x400, 0x200}, {0x600, 0x300}})));
    fs::permissions(Utf8ToPath(runtime_), fs::perms::owner_all | fs::perms::group_read);
    WriteApp("[App]\nID=com.example.app\nName=Example\nDirName=web\n");
    // What a Windows app needs beside it.
    test::WriteBytes(app_ + "/WebView2LoaderWin64.dll",
                     test::MakePeLibrary({"CreateCoreWebView2EnvironmentWithOptions"}));
    test::WriteBytes(app_ + "/WebView2Installer.exe", std::string("MZ"));
  }

  void WriteApp(const std::string& ini) {
    test::WriteBytes(app_ + "/vtx.ini", ini);
    test::WriteBytes(app_ + "/web/index.html", std::string("<!DOCTYPE html>"));
  }

  // Whatever happened, the output folder holds no temporary files.
  std::vector<std::string> OutputFolder() const {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(Utf8ToPath(dir_.File("out")))) {
      names.push_back(PathToUtf8(f.path().filename()));
    }
    return names;
  }

  test::TempDir dir_;
  std::string app_;
  std::string runtime_;
  std::string output_;
};

TEST_F(PackerTest, PacksTheDemoAppAndListsIt) {
  // The test runtime is a Windows image: the demo lacks the engine's files.
  const PackRun run = Pack({kDemo, output_, "--runtime", runtime_, "--allow-missing-loader"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;

  // The runtime unchanged, then the archive of every file, sorted.
  const std::vector<uint8_t> runtime = test::ReadBytes(runtime_);
  const std::vector<uint8_t> packed = test::ReadBytes(output_);
  ASSERT_GT(packed.size(), runtime.size());
  EXPECT_TRUE(std::equal(runtime.begin(), runtime.end(), packed.begin()));

  TExeUtils utils(output_);
  std::vector<uint8_t> archive;
  utils.GetZipFromExe(archive);
  TExeZip zip;
  zip.SetPassword(std::string(kAppArchivePassword));
  zip.SetStream(archive);
  std::vector<std::string> expected;
  for (const auto& f : fs::recursive_directory_iterator(Utf8ToPath(kDemo))) {
    if (f.is_regular_file()) {
      expected.push_back(
          PathToUtf8(f.path().lexically_relative(Utf8ToPath(kDemo)).generic_u8string()));
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;
  std::string listing;
  for (const TZipEntryInfo& e : zip.Entries()) {
    names.push_back(e.name);
    const std::vector<uint8_t> file = test::ReadBytes(kDemo + "/" + e.name);
    EXPECT_EQ(zip.ReadEntry(e.name), std::string(file.begin(), file.end())) << e.name;
    listing += e.name + " " + std::to_string(file.size()) + "\n";
  }
  EXPECT_EQ(names, expected);
  EXPECT_NE(std::find(names.begin(), names.end(), "webapp/index.html"), names.end());

  const PackRun list = Pack({"--list", output_});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, listing);

  EXPECT_EQ(fs::status(Utf8ToPath(output_)).permissions(),
            fs::status(Utf8ToPath(runtime_)).permissions());
  EXPECT_EQ(OutputFolder(), std::vector<std::string>{"packed"});
}

struct Failure {
  const char* name;
  std::function<void(PackerTest&)> arrange;
  const char* message_part;
};

TEST_F(PackerTest, BadInputFailsWithOneLineAndLeavesNoOutput) {
  auto ini = [](const char* text) { return [=](PackerTest& t) { t.WriteApp(text); }; };
  const std::vector<Failure> cases = {
      {"app folder missing", [](PackerTest& t) { fs::remove_all(Utf8ToPath(t.app_)); },
       "app folder"},
      {"missing vtx.ini", [](PackerTest& t) { fs::remove(Utf8ToPath(t.app_ + "/vtx.ini")); },
       "missing vtx.ini"},
      {"no ID", ini("[App]\nName=a\nDirName=web\n"), "no ID"},
      {"empty Name", ini("[App]\nID=a\nName=\nDirName=web\n"), "no Name"},
      {"DirName outside [App]", ini("DirName=web\n[App]\nID=a\nName=b\n"), "no DirName"},
      {"no DirName folder", ini("[App]\nID=a\nName=b\nDirName=site\n"),
       "the DirName folder 'site' is missing"},
      {"no start page", ini("[App]\nID=a\nName=b\nDirName=web\nIndexHtml=start.html\n"),
       "the start page 'web/start.html' is missing"},
      {"runtime without the mark",
       [](PackerTest& t) {
         test::WriteBytes(t.runtime_, test::MakePe({{0x400, 0x200}}));
       },
       "is not a Tessel runtime image"},
      {"runtime missing", [](PackerTest& t) { fs::remove(Utf8ToPath(t.runtime_)); }, "not found"},
      {"runtime not an executable",
       [](PackerTest& t) { test::WriteBytes(t.runtime_, std::string("#!/bin/sh\n")); },
       "is not an executable"},
      {"runtime already packed",
       [](PackerTest& t) {
         std::vector<uint8_t> b = test::MakePe({{0x400, 0x200}});
         b.insert(b.end(), {'P', 'K', 5, 6});
         test::WriteBytes(t.runtime_, b);
       },
       "already carries attached data (4 bytes"},
      {"runtime truncated",
       [](PackerTest& t) {
         std::vector<uint8_t> b = test::MakePe({{0x400, 0x200}});
         b.resize(0x500);
         test::WriteBytes(t.runtime_, b);
       },
       "truncated"},
      {"output is the runtime", [](PackerTest& t) { t.output_ = t.runtime_; }, "runtime itself"},
      // Packing must come first: a signature does not cover what follows it.
      {"runtime signed",
       [](PackerTest& t) {
         test::WriteBytes(t.runtime_, Signed(test::ReadBytes(t.runtime_), 0x80));
       },
       "tessel-pack: error: sign after packing: the runtime is already signed\n"},
      {"runtime signed, then something appended",
       [](PackerTest& t) {
         test::WriteBytes(t.runtime_, Signed(test::ReadBytes(t.runtime_), 0x80, 4));
       },
       "tessel-pack: error: sign after packing: the runtime is already signed\n"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    test::WriteBytes(output_, std::string("previous"));
    c.arrange(*this);
    const PackRun run = Pack({app_, output_, "--runtime", runtime_});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message_part), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    // The previous output survives; nothing half-written lies beside it.
    EXPECT_EQ(test::ReadBytes(dir_.File("out/packed")),
              (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(OutputFolder(), std::vector<std::string>{"packed"});
    fs::remove_all(Utf8ToPath(app_));
  }
}

TEST_F(PackerTest, FileThatIsNotRegularFailsTheWholePack) {
  std::error_code ec;
  fs::create_symlink(Utf8ToPath(dir_.File("nowhere")), Utf8ToPath(app_ + "/web/dangling.js"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  const PackRun run = Pack({app_, output_, "--runtime", runtime_});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("web/dangling.js"), std::string::npos) << run.err;
  EXPECT_TRUE(OutputFolder().empty());
}

TEST_F(PackerTest, WarningsDoNotStopThePack) {
  WriteApp(
      "[App]\nID=a\nName=b\nDirName=web\nWidht=300\nfrobnicate=1\n[Other]\nX=1\n"
      "[Package]\nProductNme=x\nColour=red\n");
  test::WriteBytes(app_ + "/web/Logo.svg", std::string("<svg/>"));
  test::WriteBytes(app_ + "/web/logo.svg", std::string("<svg></svg>"));
  const bool case_sensitive = fs::file_size(Utf8ToPath(app_ + "/web/Logo.svg")) == 6;
  const PackRun run = Pack({app_, output_, "--runtime", runtime_});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("warning: vtx.ini: unknown key 'Widht' in [App]: did you mean Width?"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("unknown key 'frobnicate' in [App] (the runtime ignores it)"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("unknown key 'ProductNme' in [Package]: did you mean ProductName?"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("unknown key 'Colour' in [Package] (the packer ignores it)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("'X'"), std::string::npos) << "keys of an unknown section are not listed";
  EXPECT_NE(run.err.find("unknown section [Other] (neither the runtime nor the packer reads it)"),
            std::string::npos)
      << run.err;
  if (case_sensitive) {
    EXPECT_NE(run.err.find("'web/Logo.svg' and 'web/logo.svg' differ only in letter case"),
              std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(fs::exists(Utf8ToPath(output_)));
}

TEST_F(PackerTest, DefaultRuntimeLivesBesideThePacker) {
  auto os = platform::MakeFakeOs();
  os->executable_path = dir_.File("bin/tessel-pack");
  platform::ScopedOs scoped(*os);
  const PackRun missing = Pack({app_, output_});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no runtime beside the packer"), std::string::npos) << missing.err;

  fs::create_directories(Utf8ToPath(dir_.File("bin")));
  fs::copy_file(Utf8ToPath(runtime_), Utf8ToPath(dir_.File("bin/tessel-runtime")));
  const PackRun run = Pack({app_, output_});
  EXPECT_EQ(run.code, 0) << run.err;
}

TEST_F(PackerTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {app_},
      {app_, output_, "extra"},
      {app_, output_, "--runtime"},
      {app_, output_, "--runtime="},
      {app_, output_, "--frobnicate"},
      {app_, output_, "--icon"},
      {app_, output_, "--version-info", "ProductName"},
      {app_, output_, "--version-info", "ProductNam=x"},
      {"--list", output_, "--icon", "a.ico"},
      {"--list"},
      {"--list", output_, "--runtime", runtime_},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const PackRun run = Pack(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("usage: tessel-pack"), std::string::npos);
  }
  EXPECT_NE(Pack({app_, output_, "--version-info", "ProductNam=x"})
                .err.find("unknown version key 'ProductNam': did you mean ProductName?"),
            std::string::npos);
  EXPECT_EQ(Pack({"--help"}).code, 0);
  EXPECT_EQ(Pack({"--list", output_, "--dry-run"}).code, 2);
  const PackRun version = Pack({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "tessel-pack " + std::string(ToolsVersion()) + "\n");
  EXPECT_FALSE(ToolsVersion().empty());
}

// Release pipelines check a build by its hash: the same folder, runtime and
// options give the same bytes wherever the files were made and whenever,
// with SOURCE_DATE_EPOCH as the only time that goes in.
TEST_F(PackerTest, TheSameFolderPacksToTheSameBytes) {
  auto os = platform::MakeFakeOs();
  platform::ScopedOs scoped(*os);
  const auto copy_app = [&](const std::string& to, fs::file_time_type when, fs::perms perms) {
    fs::copy(Utf8ToPath(app_), Utf8ToPath(to), fs::copy_options::recursive);
    for (const auto& f : fs::recursive_directory_iterator(Utf8ToPath(to))) {
      if (!f.is_regular_file()) continue;  // Windows sets no time on a folder here
      fs::last_write_time(f.path(), when);
      fs::permissions(f.path(), perms);
    }
  };
  test::WriteBytes(app_ + "/web/b.js", std::string("let b;"));
  test::WriteBytes(app_ + "/web/a.js", std::string("let a;"));
  const auto now = fs::file_time_type::clock::now();
  copy_app(dir_.File("one"), now - std::chrono::hours(24 * 400),
           fs::perms::owner_read | fs::perms::owner_write);
  copy_app(dir_.File("two"), now, fs::perms::owner_all | fs::perms::others_read);
  const auto pack = [&](const std::string& folder, const std::string& out) {
    const PackRun run = Pack({folder, out, "--runtime", runtime_});
    EXPECT_EQ(run.code, 0) << run.err;
    return test::ReadBytes(out);
  };
  const auto first = pack(dir_.File("one"), dir_.File("out/1/app.exe"));
  EXPECT_EQ(pack(dir_.File("two"), dir_.File("out/2/app.exe")), first);

  // The archive's entries: sorted by name, every one dated 1980-01-01 00:00.
  TExeUtils utils(dir_.File("out/1/app.exe"));
  std::vector<uint8_t> archive;
  utils.GetZipFromExe(archive);
  EXPECT_EQ(archive[10] | archive[11] << 8, 0);
  EXPECT_EQ(archive[12] | archive[13] << 8, 1 << 5 | 1);
  std::vector<std::string> names;
  for (const TZipEntryInfo& e : ListPackagedApp(dir_.File("out/1/app.exe")))
    names.push_back(e.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << testing::PrintToString(names);

  // SOURCE_DATE_EPOCH dates them (2023-11-14 22:13:20 UTC) and nothing else.
  os->environment["SOURCE_DATE_EPOCH"] = "1700000000";
  const auto dated = pack(dir_.File("one"), dir_.File("out/3/app.exe"));
  EXPECT_EQ(pack(dir_.File("two"), dir_.File("out/4/app.exe")), dated);
  EXPECT_NE(dated, first);
  TExeUtils dated_utils(dir_.File("out/3/app.exe"));
  dated_utils.GetZipFromExe(archive);
  EXPECT_EQ(archive[10] | archive[11] << 8, 22 << 11 | 13 << 5 | 10);
  EXPECT_EQ(archive[12] | archive[13] << 8, 43 << 9 | 11 << 5 | 14);

  // One byte of one file changes the output.
  test::WriteBytes(dir_.File("two/web/a.js"), std::string("let A;"));
  EXPECT_NE(pack(dir_.File("two"), dir_.File("out/5/app.exe")), dated);

  for (const char* bad : {"soon", "-1", "17e8", "1700000000 "}) {
    os->environment["SOURCE_DATE_EPOCH"] = bad;
    const PackRun run = Pack({app_, dir_.File("out/6/app.exe"), "--runtime", runtime_});
    EXPECT_EQ(run.code, 1) << bad;
    EXPECT_NE(run.err.find("SOURCE_DATE_EPOCH is not a number of seconds since 1970: '" +
                           std::string(bad) + "'"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(Utf8ToPath(dir_.File("out/6/app.exe"))));
  }
}

// A Windows app without a loader library its engine can start from would
// tell every user the engine is missing: refused unless the author says so.
TEST_F(PackerTest, WindowsAppNeedsAnX64LoaderThatCreatesTheEngine) {
  const std::string loader = app_ + "/WebView2LoaderWin64.dll";
  const std::string create = "CreateCoreWebView2EnvironmentWithOptions";
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> bytes;  // none: no loader at all
    const char* problem;                        // empty: packs without a word
  };
  const std::vector<uint8_t> text{'h', 'i'};
  const Case cases[] = {
      {"missing", std::nullopt, "the app folder has no WebView2LoaderWin64.dll"},
      {"not a library", text, "WebView2LoaderWin64.dll is not a Windows library: "},
      {"a program", test::MakePeLibrary({create}, 0x8664, false),
       "WebView2LoaderWin64.dll is a program, not a library"},
      {"x86", test::MakePeLibrary({create}, 0x14C),
       "WebView2LoaderWin64.dll is not an x64 library"},
      {"no creating export",
       test::MakePeLibrary(
           {"CreateCoreWebView2Environment", "GetAvailableCoreWebView2BrowserVersionString"}),
       "WebView2LoaderWin64.dll does not export CreateCoreWebView2EnvironmentWithOptions"},
      {"usable", test::MakePeLibrary({"CreateCoreWebView2Environment", create}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Utf8ToPath(loader));
    if (c.bytes) test::WriteBytes(loader, *c.bytes);
    fs::remove(Utf8ToPath(output_));
    const PackRun refused = Pack({app_, output_, "--runtime", runtime_});
    const PackRun allowed = Pack({app_, output_, "--runtime", runtime_, "--allow-missing-loader"});
    if (*c.problem == 0) {
      EXPECT_EQ(refused.code, 0) << refused.err;
      EXPECT_EQ(refused.err, "");
      continue;
    }
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.starts_with("tessel-pack: error: " + std::string(c.problem)))
        << refused.err;
    EXPECT_TRUE(refused.err.ends_with(", or pass --allow-missing-loader\n")) << refused.err;
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_TRUE(allowed.err.starts_with("tessel-pack: warning: " + std::string(c.problem)))
        << allowed.err;
  }
  // The installer is needed only where the app offers to install the engine.
  fs::remove(Utf8ToPath(app_ + "/WebView2Installer.exe"));
  for (const auto& [ini, warned] : {std::pair{"", true}, std::pair{"EdgeInstaller=0\n", false}}) {
    WriteApp("[App]\nID=a\nName=b\nDirName=web\n" + std::string(ini));
    const PackRun run = Pack({app_, output_, "--runtime", runtime_});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("warning: the app folder has no WebView2Installer.exe: where the "
                           "WebView2 runtime is missing, a user who accepts installing it is told "
                           "the app cannot continue") != std::string::npos,
              warned)
        << run.err;
  }
}

// A Linux runtime takes its engine module along and refuses Windows-only
// options; the app's Windows defaults in [Package] do not stop it.
TEST_F(PackerTest, LinuxRuntimeCarriesItsEngineModule) {
  WriteApp("[App]\nID=a\nName=b\nDirName=web\n[Package]\nIcon=none.ico\nProductName=Notes\n");
  const std::string runtime = dir_.File("bin/tessel-runtime");
  fs::create_directories(Utf8ToPath(dir_.File("bin")));
  test::WriteBytes(runtime, MarkedAsRuntime(test::MakeElf({{0, 0x400}}, {})));
  const PackRun no_module = Pack({app_, output_, "--runtime", runtime});
  EXPECT_EQ(no_module.code, 1);
  EXPECT_NE(no_module.err.find("no engine module"), std::string::npos) << no_module.err;
  EXPECT_FALSE(fs::exists(Utf8ToPath(output_)));

  const PackRun without = Pack({app_, output_, "--runtime", runtime, "--no-engine-module"});
  EXPECT_EQ(without.code, 0) << without.err;
  EXPECT_EQ(without.err, "");

  test::WriteBytes(dir_.File("lib/libtessel-engine-webkit.so"), std::string("module"));
  const PackRun with = Pack({app_, output_, "--runtime", runtime});
  ASSERT_EQ(with.code, 0) << with.err;
  const std::vector<TZipEntryInfo> entries = ListPackagedApp(output_);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const TZipEntryInfo& e) {
    return e.name == "libtessel-engine-webkit.so" && e.size == 6;
  }));

  test::WriteBytes(dir_.File("app.ico"), std::string("\0\0\1\0\0\0", 6));
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"--icon", dir_.File("app.ico")},
       "is a Windows icon file; a Linux app's icon must be a PNG"},
      {{"--version-info", "ProductName=x"}, "applies to Windows runtimes"}};
  for (const auto& [extra, message] : refusals) {
    std::vector<std::string> args = {app_, dir_.File("out/linux"), "--runtime", runtime};
    args.insert(args.end(), extra.begin(), extra.end());
    const PackRun run = Pack(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Utf8ToPath(dir_.File("out/linux"))));
  }
}

// A PNG icon: a Linux app carries it (at most 256 px) in its archive, a
// Windows runtime gets an icon group made from it; one that cannot be an
// icon is refused with the reason, before anything is written.
TEST_F(PackerTest, PngIconsGoWhereEachRuntimeShowsThem) {
  TIconPicture picture{300, std::vector<uint8_t>(size_t{300} * 300 * 4, 0xC0)};
  test::WriteBytes(app_ + "/art/app.png", EncodePng(picture));
  test::WriteBytes(app_ + "/tessel-icon.png", std::string("stale"));
  WriteApp("[App]\nID=a\nName=b\nDirName=web\n[Package]\nIcon=art/app.png\n");
  const std::string linux_runtime = dir_.File("bin/tessel-runtime");
  test::WriteBytes(linux_runtime, MarkedAsRuntime(test::MakeElf({{0, 0x400}}, {})));
  const PackRun run = Pack({app_, output_, "--runtime", linux_runtime, "--no-engine-module"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("skipped the app folder's tessel-icon.png"), std::string::npos) << run.err;
  TExeUtils utils(output_);
  std::vector<uint8_t> archive;
  utils.GetZipFromExe(archive);
  TExeZip zip;
  zip.SetPassword(std::string(kAppArchivePassword));
  zip.SetStream(archive);
  const std::optional<std::string> carried = zip.ReadEntry("tessel-icon.png");
  ASSERT_TRUE(carried.has_value());
  const TIconPicture read =
      DecodePngIcon(std::vector<uint8_t>(carried->begin(), carried->end()), "tessel-icon.png");
  EXPECT_EQ(read.size, 256);
  EXPECT_EQ(read.rgba[0], 0xC0);

#ifdef TESSEL_PE_FIXTURES
  const std::string windows_runtime = std::string(TESSEL_PE_FIXTURES) + "/template.exe";
  const PackRun windows = Pack({app_, dir_.File("out/win.exe"), "--runtime", windows_runtime});
  ASSERT_EQ(windows.code, 0) << windows.err;
  std::vector<uint8_t> packed = test::ReadBytes(dir_.File("out/win.exe"));
  packed.resize(ComputeAttachOffset(packed).attach_offset);
  const TPeImage image(packed);
  const TResource* group =
      image.Find(TResId::Id(kRtGroupIcon), TResId::Name(u"MAINICON"), kLangEnUs);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->data[4], 4);  // 256, 48, 32 and 16 px
  const TResource* large = image.Find(TResId::Id(kRtIcon), TResId::Id(1), kLangEnUs);
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(LooksLikePng(large->data));  // the 256 px image stays a PNG
#endif

  picture.size = 20;
  picture.rgba.resize(size_t{20} * 20 * 4);
  std::vector<uint8_t> wide = EncodePng(picture);
  wide[19] = 30;  // the header's width: 30x20
  test::WriteBytes(dir_.File("wide.png"), wide);
  // A header for 32x32 and no pixels.
  test::WriteBytes(
      dir_.File("broken.png"),
      std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,  0, 0, 13, 'I', 'H', 'D',
                           'R',  0,   0,   0,   32,   0,    0,    0,    32, 8, 6, 0,  0,   0});
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {dir_.File("wide.png"), "is 30x20: an icon must be square"},
      {dir_.File("broken.png"), "is not a readable PNG: a chunk runs past the end of the file"},
      {dir_.File("gone.png"), "not found"},
  };
  for (const auto& [icon, message] : refusals) {
    const PackRun refused = Pack({app_, dir_.File("out/refused"), "--runtime", linux_runtime,
                                  "--no-engine-module", "--icon", icon});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Utf8ToPath(dir_.File("out/refused"))));
  }
}

#ifdef TESSEL_PE_FIXTURES
// A Windows runtime gets the app's icon and version texts before the archive
// is appended; texts that do not fit are refused before anything is written.
TEST_F(PackerTest, WindowsRuntimeTakesIconAndVersionTexts) {
  const std::string runtime = std::string(TESSEL_PE_FIXTURES) + "/template.exe";
  const std::string icon = std::string(TESSEL_PE_ICONS) + "/three.ico";
  const PackRun run = Pack({app_, output_, "--runtime", runtime, "--icon", icon, "--version-info",
                            "ProductName=Notes", "--version-info", "originalfilename=notes.exe"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<uint8_t> packed = test::ReadBytes(output_);
  const TImageLayout layout = ComputeAttachOffset(packed);
  packed.resize(layout.attach_offset);
  const TPeImage image(packed);
  EXPECT_EQ(image.Find(TResId::Id(kRtGroupIcon), TResId::Name(u"MAINICON"), kLangEnUs)->data[4], 3);
  const TResource* version = image.Find(TResId::Id(kRtVersion), TResId::Id(1), 0);
  ASSERT_NE(version, nullptr);
  for (const TVersionValue& v : ListVersionValues(version->data)) {
    if (v.key == u"ProductName") {
      EXPECT_EQ(version->data[v.offset], 'N');
    }
    if (v.key == u"OriginalFilename") {
      EXPECT_EQ(version->data[v.offset], 'n');
    }
  }
  ASSERT_FALSE(ListPackagedApp(output_).empty());

  // A version that is no number keeps the numeric one, and the packer says
  // which; a number sets it.
  const PackRun beta =
      Pack({app_, dir_.File("out/beta.exe"), "--runtime", runtime, "--version-info",
            "FileVersion=1.2-beta", "--version-info", "ProductVersion=1.2"});
  ASSERT_EQ(beta.code, 0) << beta.err;
  EXPECT_NE(beta.err.find("FileVersion '1.2-beta' is not a dotted number of up to four parts: "
                          "the numeric file version stays 1.0.0.0"),
            std::string::npos)
      << beta.err;
  EXPECT_EQ(beta.err.find("ProductVersion '"), std::string::npos) << beta.err;
  std::vector<uint8_t> beta_image = test::ReadBytes(dir_.File("out/beta.exe"));
  beta_image.resize(ComputeAttachOffset(beta_image).attach_offset);
  const std::optional<TFixedVersion> fixed =
      ReadFixedVersion(TPeImage(beta_image).Find(TResId::Id(kRtVersion), TResId::Id(1), 0)->data);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->file, (TVersionNumber{1, 0, 0, 0}));
  EXPECT_EQ(fixed->product, (TVersionNumber{1, 2, 0, 0}));

  test::WriteBytes(dir_.File("bad.ico"), std::string("MZ"));
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"--version-info", "FileVersion=65535.65535.65535.65535a"},
       "--version-info FileVersion is 24 characters long; the runtime has room for 23"},
      {{"--icon", dir_.File("bad.ico")}, "Icon file is invalid"},
      {{"--icon", dir_.File("none.ico")}, "not found"},
  };
  for (const auto& [extra, message] : refusals) {
    std::vector<std::string> args = {app_, dir_.File("out/win.exe"), "--runtime", runtime};
    args.insert(args.end(), extra.begin(), extra.end());
    const PackRun refused = Pack(args);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Utf8ToPath(dir_.File("out/win.exe"))));
  }
}
#endif

#ifdef TESSEL_PE_FIXTURES
// The app folder's [Package] section gives the icon (relative to the folder)
// and version texts; the command line wins key by key, and a text too long
// for its room is refused naming where it came from.
TEST_F(PackerTest, PackageSectionGivesWindowsDefaults) {
  const std::string runtime = std::string(TESSEL_PE_FIXTURES) + "/template.exe";
  test::WriteBytes(app_ + "/art/app.ico",
                   test::ReadBytes(std::string(TESSEL_PE_ICONS) + "/three.ico"));
  WriteApp(
      "[App]\nID=a\nName=b\nDirName=web\n"
      "[package]\nicon=art/app.ico\nCompanyName=Acme\nProductName=Ini\n");
  const PackRun run =
      Pack({app_, output_, "--runtime", runtime, "--version-info", "productname=Cli"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("[Package]"), std::string::npos) << run.err;
  std::vector<uint8_t> packed = test::ReadBytes(output_);
  packed.resize(ComputeAttachOffset(packed).attach_offset);
  const TPeImage image(packed);
  EXPECT_EQ(image.Find(TResId::Id(kRtGroupIcon), TResId::Name(u"MAINICON"), kLangEnUs)->data[4], 3);
  const TResource* version = image.Find(TResId::Id(kRtVersion), TResId::Id(1), 0);
  ASSERT_NE(version, nullptr);
  for (const TVersionValue& v : ListVersionValues(version->data)) {
    if (v.key == u"CompanyName") {
      EXPECT_EQ(version->data[v.offset], 'A');
    }
    if (v.key == u"ProductName") {
      EXPECT_EQ(version->data[v.offset], 'C');
    }
  }

  WriteApp("[App]\nID=a\nName=b\nDirName=web\n[Package]\nFileVersion=" + std::string(24, '1') +
           "\n");
  const PackRun refused = Pack({app_, dir_.File("out/win.exe"), "--runtime", runtime});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("vtx.ini [Package] FileVersion is 24 characters long"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(Utf8ToPath(dir_.File("out/win.exe"))));
}
#endif

// --- signing ---------------------------------------------------------------------

TEST_F(PackerTest, SigningOptionsGoTogether) {
  const std::string cert = dir_.File("cert.pem");
  const std::string key = dir_.File("key.pem");
  const std::string p12 = dir_.File("id.p12");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--sign-cert", cert}, "--sign-cert needs --sign-key"},
      {{"--sign-key", key}, "--sign-key needs --sign-cert"},
      {{"--sign-pkcs12", p12, "--sign-cert", cert, "--sign-key", key},
       "--sign-pkcs12 replaces --sign-cert and --sign-key"},
      {{"--sign-pkcs12=" + p12, "--sign-key=" + key}, "--sign-pkcs12 replaces"},
      {{"--sign-pass-env", "PW"}, "--sign-pass-env needs a signing key"},
      {{"--timestamp", "http://ts.example"}, "--timestamp needs a signing key"},
      {{"--sign-pkcs12"}, "--sign-pkcs12 needs a PKCS#12 file"},
      {{"--sign-cert=", "--sign-key", key}, "--sign-cert needs a PEM certificate file"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(options));
    std::vector<std::string> args{app_, output_, "--runtime", runtime_};
    args.insert(args.end(), options.begin(), options.end());
    const PackRun run = Pack(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("tessel-pack: " + message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Utf8ToPath(output_)));
  }
  const PackRun list = Pack({"--list", output_, "--sign-pkcs12", p12});
  EXPECT_EQ(list.code, 2);
  EXPECT_NE(list.err.find("--list takes one packaged app"), std::string::npos) << list.err;
}

class SigningTest : public PackerTest {
 public:
  void SetUp() override {
    PackerTest::SetUp();
    os_->environment["PATH"] = dir_.File("bin");
    test::WriteBytes(dir_.File("cert.pem"), std::string("-----BEGIN CERTIFICATE-----\n"));
    test::WriteBytes(dir_.File("key.pem"), std::string("-----BEGIN PRIVATE KEY-----\n"));
    test::WriteBytes(dir_.File("id.p12"), std::string("0\x82"));
  }

  // An osslsigncode on PATH that notes its arguments, the password file's
  // mode and text and its input, then does what `body` says (the files
  // are $in and $out).
  void WriteSigner(const std::string& body) {
    const std::string notes = dir_.File("notes");
    test::WriteBytes(
        dir_.File("bin/osslsigncode"),
        "#!/bin/sh\n"
        "notes='" +
            notes +
            "'\n"
            "printf '%s\\n' \"$@\" >\"$notes.args\"\n"
            "while [ $# -gt 0 ]; do\n"
            "  case $1 in\n"
            "    -readpass) stat -c %a \"$2\" >\"$notes.mode\"; cat \"$2\" >\"$notes.pass\";;\n"
            "    -in) in=$2;;\n"
            "    -out) out=$2;;\n"
            "  esac\n"
            "  shift\n"
            "done\n"
            "cp \"$in\" \"$notes.in\"\n" +
            body);
    fs::permissions(Utf8ToPath(dir_.File("bin/osslsigncode")), fs::perms::owner_all);
  }

  std::vector<std::string> SignerArgs() const {
    const std::vector<uint8_t> bytes = test::ReadBytes(dir_.File("notes.args"));
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> args;
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
  }

  std::unique_ptr<platform::FakeOs> os_ = platform::MakeFakeOs();
  platform::ScopedOs scoped_{*os_};
};

TEST_F(SigningTest, RefusalsComeBeforeAnythingIsWritten) {
  const std::vector<std::string> pem{"--sign-cert", dir_.File("cert.pem"), "--sign-key",
                                     dir_.File("key.pem")};
  const std::vector<std::string> p12{"--sign-pkcs12", dir_.File("id.p12"), "--sign-pass-env",
                                     "TESSEL_TEST_PASSWORD"};
  struct Case {
    const char* name;
    std::function<void(SigningTest&)> arrange;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a Linux runtime",
       [](SigningTest& t) {
         test::WriteBytes(t.runtime_, MarkedAsRuntime(test::MakeElf({{0, 0x400}}, {})));
       },
       pem,
       "signing applies to Windows runtimes; '" + runtime_ +
           "' is a Linux runtime, which carries no Authenticode signature"},
      {"certificate missing",
       [](SigningTest& t) { fs::remove(Utf8ToPath(t.dir_.File("cert.pem"))); }, pem,
       "certificate '" + dir_.File("cert.pem") + "' not found"},
      {"PKCS#12 file missing",
       [](SigningTest& t) { fs::remove(Utf8ToPath(t.dir_.File("id.p12"))); }, p12,
       "PKCS#12 file '" + dir_.File("id.p12") + "' not found"},
      {"no password in the variable", [](SigningTest&) {}, p12,
       "the environment variable TESSEL_TEST_PASSWORD (--sign-pass-env) holds no password"},
      {"osslsigncode missing", [](SigningTest&) {}, pem,
       "signing needs osslsigncode, which is not installed (Debian package osslsigncode)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    test::WriteBytes(output_, std::string("previous"));
    c.arrange(*this);
    std::vector<std::string> args{app_, output_, "--runtime", runtime_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const PackRun run = Pack(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "tessel-pack: error: " + c.message + "\n");
    EXPECT_EQ(test::ReadBytes(output_),
              (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(OutputFolder(), std::vector<std::string>{"packed"});
    fs::remove_all(Utf8ToPath(app_));
  }
}

#ifndef _WIN32
TEST_F(SigningTest, SignsTheFinishedAppLastWithThePasswordOffTheCommandLine) {
  os_->environment["TESSEL_TEST_PASSWORD"] = "s3cret pass";
  os_->environment["SOURCE_DATE_EPOCH"] = "1700000000";
  WriteSigner("cp \"$in\" \"$out\"; printf 'SIGNED' >>\"$out\"\n");
  const PackRun run =
      Pack({app_, output_, "--runtime", runtime_, "--sign-pkcs12", dir_.File("id.p12"),
            "--sign-pass-env", "TESSEL_TEST_PASSWORD", "--timestamp", "http://ts.example"});
  ASSERT_EQ(run.code, 0) << run.err;

  // What the signer was given: the app as it is finished, archive and all.
  const std::vector<uint8_t> input = test::ReadBytes(dir_.File("notes.in"));
  std::vector<uint8_t> expected = input;
  for (const char c : std::string("SIGNED")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(test::ReadBytes(output_), expected);
  const std::string signed_input = dir_.File("signed-input.exe");
  test::WriteBytes(signed_input, input);
  EXPECT_FALSE(ListPackagedApp(signed_input).empty());

  const std::vector<std::string> args = SignerArgs();
  const auto after = [&](const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    return at == args.end() || at + 1 == args.end() ? std::string("(absent)") : *(at + 1);
  };
  EXPECT_EQ(args.front(), "sign");
  EXPECT_EQ(after("-pkcs12"), dir_.File("id.p12"));
  EXPECT_EQ(after("-h"), "sha256");
  EXPECT_EQ(after("-n"), "Example");
  EXPECT_EQ(after("-ts"), "http://ts.example");
  EXPECT_EQ(after("-time"), "1700000000");
  EXPECT_EQ(std::find(args.begin(), args.end(), "s3cret pass"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "-pass"), args.end());
  const std::string notes = dir_.File("notes");
  EXPECT_EQ(test::ReadBytes(notes + ".mode"), (std::vector<uint8_t>{'6', '0', '0', '\n'}));
  const std::vector<uint8_t> password = test::ReadBytes(notes + ".pass");
  EXPECT_EQ(std::string(password.begin(), password.end()), "s3cret pass");
  // The password file, the unsigned app and the signer's output are gone.
  EXPECT_FALSE(fs::exists(Utf8ToPath(after("-readpass"))));
  EXPECT_EQ(OutputFolder(), std::vector<std::string>{"packed"});
  EXPECT_EQ(fs::status(Utf8ToPath(output_)).permissions(),
            fs::status(Utf8ToPath(runtime_)).permissions());

  // PEM files, no password, no time given: none passed on.
  os_->environment.erase("SOURCE_DATE_EPOCH");
  ASSERT_EQ(Pack({app_, output_, "--runtime", runtime_, "--sign-cert", dir_.File("cert.pem"),
                  "--sign-key", dir_.File("key.pem")})
                .code,
            0);
  const std::vector<std::string> pem_args = SignerArgs();
  EXPECT_EQ(std::vector<std::string>(pem_args.begin(), pem_args.begin() + 5),
            (std::vector<std::string>{"sign", "-certs", dir_.File("cert.pem"), "-key",
                                      dir_.File("key.pem")}));
  for (const char* absent : {"-readpass", "-pass", "-time", "-ts", "-t"}) {
    EXPECT_EQ(std::find(pem_args.begin(), pem_args.end(), absent), pem_args.end()) << absent;
  }
}

TEST_F(SigningTest, AFailedSigningLeavesTheOldOutput) {
  const std::vector<std::string> pem{app_,          output_,
                                     "--runtime",   runtime_,
                                     "--sign-cert", dir_.File("cert.pem"),
                                     "--sign-key",  dir_.File("key.pem")};
  struct Case {
    const char* name;
    std::string signer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"refused, half an output written",
       "head -c 100 \"$in\" >\"$out\"\necho 'Failed to read key or certificates' >&2\n"
       "echo '40E0:error:1E08010C:DECODER routines::unsupported' >&2\necho Failed\nexit 255\n",
       "osslsigncode could not sign the app: Failed to read key or certificates"},
      {"succeeded without an output", "exit 0\n", "osslsigncode could not sign the app"},
      {"an output that is no longer an app", "printf 'MZ' >\"$out\"\n",
       "the signed app does not read back"},
      {"killed", "kill -9 $$\n", "osslsigncode could not sign the app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSigner(c.signer);
    test::WriteBytes(output_, std::string("previous"));
    const PackRun run = Pack(pem);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tessel-pack: error: " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find(":error:"), std::string::npos) << run.err;
    EXPECT_EQ(test::ReadBytes(output_),
              (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(OutputFolder(), std::vector<std::string>{"packed"});
  }
}
#endif

TEST_F(PackerTest, ListRefusesFilesWithoutAnArchive) {
  const PackRun bare = Pack({"--list", runtime_});
  EXPECT_EQ(bare.code, 1);
  EXPECT_NE(bare.err.find("carries no app archive"), std::string::npos) << bare.err;
  const PackRun missing = Pack({"--list", dir_.File("nothing")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;

  // An image followed by bytes that are no ZIP archive.
  std::vector<uint8_t> b = test::MakePe({{0x400, 0x200}});
  b.insert(b.end(), 100, 'x');
  test::WriteBytes(dir_.File("junk"), b);
  const PackRun junk = Pack({"--list", dir_.File("junk")});
  EXPECT_EQ(junk.code, 1);
  EXPECT_NE(junk.err.find("Not a zip archive"), std::string::npos) << junk.err;
}

struct MatchCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(IgnoreRules, WildMatchFollowsGitsPathRules) {
  const std::vector<MatchCase> cases = {
      {"*.log", "a.log", true},
      {"*.log", "dir/a.log", false},  // '*' stops at '/'
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab/x/b", false},
      {"a/**", "a/x/y", true},
      {"a/**", "a", false},
      {"a**b", "axxb", true},  // not between slashes: one '*'
      {"a**b", "a/b", false},
      {"[abc].js", "b.js", true},
      {"[!abc].js", "b.js", false},
      {"[^abc].js", "d.js", true},
      {"[a-c]x", "cx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[[:digit:]]*", "7up", true},
      {"[[:digit:]]*", "up", false},
      {"[a", "[a", true},  // a class that never closes is itself
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"*.JS", "a.js", false},  // exact in case, as git is
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(WildMatch(c.pattern, c.path), c.matches);
  }
  // Stars against a long name that almost matches finish at once.
  EXPECT_FALSE(WildMatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a')));
  EXPECT_FALSE(WildMatch("**/**/**/**/**/**/**/**/z", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/y"));
}

struct IgnoreCase {
  const char* path;
  bool is_dir;
  int line;  // -1: goes in; 0: a default
};

TEST(IgnoreRules, LastMatchingRuleDecidesAndDefaultsAlwaysHold) {
  const TIgnoreRules rules = TIgnoreRules::Parse(
      "\xEF\xBB\xBF# comment\r\n"
      "\r\n"
      "*.log\r\n"          // 3
      "!keep.log\n"        // 4
      "build/\n"           // 5
      "/top.txt\n"         // 6
      "docs/*.md\n"        // 7
      "trailing.txt   \n"  // 8: blanks dropped
      "\\#hash\n"          // 9
      "\\!bang\n"          // 10
      "!.git/\n"           // 11: cannot take a default back
      "!/.tesselignore\n"  // 12
      "sp\\ \n");          // 13: an escaped last blank stays
  const std::vector<IgnoreCase> cases = {
      {"a.log", false, 3},
      {"web/deep/a.log", false, 3},
      {"web/keep.log", false, -1},
      {"build", true, 5},
      {"web/build", true, 5},
      {"build", false, -1},  // a file named like the folder rule
      {"top.txt", false, 6},
      {"web/top.txt", false, -1},  // anchored
      {"docs/a.md", false, 7},
      {"docs/sub/a.md", false, -1},
      {"web/docs/a.md", false, -1},  // a middle '/' anchors too
      {"trailing.txt", false, 8},
      {"#hash", false, 9},
      {"!bang", false, 10},
      {"sp ", false, 13},
      {"sp", false, -1},
      {".git", true, 0},
      {"web/.svn", true, 0},
      {".hg", true, 0},
      {".git", false, -1},  // the version-control rules are for folders
      {"web/.DS_Store", false, 0},
      {"thumbs.db", false, 0},
      {"web/Desktop.ini", false, 0},
      {".tesselignore", false, 0},
      {"web/.tesselignore", false, -1},  // only the app folder's own
      {"web/index.html", false, -1},
  };
  for (const IgnoreCase& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reason = rules.Excludes(c.path, c.is_dir);
    ASSERT_EQ(reason.has_value(), c.line >= 0);
    if (reason) {
      EXPECT_EQ(reason->line, c.line);
    }
  }
  EXPECT_TRUE(TIgnoreRules().Excludes(".git", true).has_value());
  EXPECT_FALSE(TIgnoreRules().Excludes("a.log", false).has_value());
}

TEST_F(PackerTest, IgnoreFileAndDefaultsKeepFilesOutOfTheArchive) {
  test::WriteBytes(app_ + "/.tesselignore", std::string("*.psd\nbuild/\n!web/logo.psd\n"));
  for (const char* file : {"web/art.psd", "web/logo.psd", "build/out.bin", "web/app.js",
                           ".git/HEAD", "web/.DS_Store", "Thumbs.db"}) {
    test::WriteBytes(app_ + "/" + file, std::string("x"));
  }
  const PackRun run = Pack({app_, output_, "--runtime", runtime_});
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<std::string> names;
  for (const TZipEntryInfo& e : ListPackagedApp(output_)) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"WebView2Installer.exe", "WebView2LoaderWin64.dll", "vtx.ini",
                                      "web/app.js", "web/index.html", "web/logo.psd"}));

  // A rule that would leave out what the app cannot start without.
  for (const auto& [rule, needed] :
       {std::pair{"*.ini\n", "'vtx.ini'"}, std::pair{"/web/\n", "'web/index.html'"}}) {
    SCOPED_TRACE(rule);
    test::WriteBytes(app_ + "/.tesselignore", std::string(rule));
    const PackRun refused = Pack({app_, dir_.File("out/other"), "--runtime", runtime_});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(std::string(needed) + " is left out by .tesselignore line 1"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(Utf8ToPath(dir_.File("out/other"))));
  }
}

TEST_F(PackerTest, DryRunListsWhatWouldGoInAndWritesNothing) {
  test::WriteBytes(app_ + "/.tesselignore", std::string("# drafts\n*.draft\n"));
  test::WriteBytes(app_ + "/web/a.draft", std::string("abc"));
  test::WriteBytes(app_ + "/web/app.js", std::string("let x;"));
  const std::string output = dir_.File("out/new/app");
  const PackRun run = Pack({app_, output, "--runtime", runtime_, "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "WebView2Installer.exe 2\n"
            "WebView2LoaderWin64.dll 1024\n"
            "vtx.ini 50\n"
            "web/app.js 6\n"
            "web/index.html 15\n"
            "left out: .tesselignore (by default)\n"
            "left out: web/a.draft (.tesselignore line 2: *.draft)\n"
            "dry run: 5 files (1097 bytes) would go into " +
                output + "; nothing written\n");
  EXPECT_FALSE(fs::exists(Utf8ToPath(dir_.File("out/new"))));
  EXPECT_TRUE(OutputFolder().empty());

  // A dry run checks as much as a real pack.
  WriteApp("[App]\nID=a\nName=b\nDirName=site\n");
  EXPECT_EQ(Pack({app_, output, "--runtime", runtime_, "--dry-run"}).code, 1);
}

TEST_F(PackerTest, MissingOutputFolderIsCreated) {
  const std::string output = dir_.File("out/dist/linux/app");
  const PackRun run = Pack({app_, output, "--runtime", runtime_});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(ListPackagedApp(output).empty());
  EXPECT_EQ(fs::directory_iterator(Utf8ToPath(dir_.File("out/dist/linux")))->path().filename(),
            "app");

  const PackRun folder = Pack({app_, dir_.File("out/dist"), "--runtime", runtime_});
  EXPECT_EQ(folder.code, 1);
  EXPECT_NE(folder.err.find("is a folder; name the packaged app's file"), std::string::npos)
      << folder.err;
}

struct Refusal {
  const char* key_line;
  const char* message;
};

TEST_F(PackerTest, IdsAndDirNamesTheRuntimeCannotUseAreRefused) {
  fs::create_directories(Utf8ToPath(app_ + "/web/sub"));
  test::WriteBytes(app_ + "/web/sub/index.html", std::string("<p>"));
  const std::vector<Refusal> cases = {
      {"ID=Acme: Notes", "ID 'Acme: Notes' cannot name a folder: ':' is not allowed"},
      {"ID=com.acme/notes", "ID 'com.acme/notes' cannot name a folder: '/' is not allowed"},
      {"ID=notes.", "ID 'notes.' cannot name a folder: it ends with '.', which Windows drops"},
      {"ID=..", "ID '..' cannot name a folder"},
      {"ID=a\x01z", "ID 'a\\x01z' cannot name a folder: control character \\x01"},
      {"DirName=web/",
       "DirName 'web/' cannot be served: the runtime looks pages up as DirName + "
       "'/' + path; write 'web'"},
      {"DirName=./web", "DirName './web' cannot be served"},
      {"DirName=web//sub", "write 'web/sub'"},
      {"DirName=../x", "DirName '../x' reaches outside the app folder"},
      {"DirName=C:\\x", "DirName 'C:\\x' is an absolute path"},
      {"DirName=/srv/web", "DirName '/srv/web' is an absolute path"},
      {"DirName=web\\sub", "archive entries are separated by '/'; write 'web/sub'"},
      {"DirName=.", "DirName '.' names the app folder itself"},
      {"DirName=webapp", "the DirName folder 'webapp' is missing"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.key_line);
    const std::string line = c.key_line;
    const bool id = line.starts_with("ID=");
    WriteApp("[App]\n" + line + "\nName=b\n" + (id ? "DirName=web\n" : "ID=a\n"));
    const PackRun run = Pack({app_, output_, "--runtime", runtime_});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(Utf8ToPath(output_)));
  }
  // A nested folder is served as it is written.
  WriteApp("[App]\nID=com.acme.notes\nName=b\nDirName=web/sub\n");
  EXPECT_EQ(Pack({app_, output_, "--runtime", runtime_}).code, 0);
}

TEST(AppRules, UsableIdsPassAndMadeIdsAreUsable) {
  for (const char* id : {"com.acme.notes", "Acme Notes", "n", "caf\xC3\xA9", "a.b-c_d"}) {
    EXPECT_EQ(AppIdProblem(id), std::nullopt) << id;
  }
  EXPECT_TRUE(AppIdProblem(std::string(201, 'a')).has_value());
  EXPECT_EQ(AppIdProblem(std::string(200, 'a')), std::nullopt);
  EXPECT_EQ(AppIdProblem("a "),
            "ID 'a ' cannot name a folder: it ends with a blank, which "
            "Windows drops");
  EXPECT_EQ(AppDirNameProblem("webapp"), std::nullopt);

  const std::vector<std::pair<std::string, std::string>> made = {
      {"My Notes", "My Notes"},
      {"acme: notes?", "acme- notes-"},
      {"notes. ", "notes"},
      {"..", "app"},
      {"", "app"},
  };
  for (const auto& [name, id] : made) {
    EXPECT_EQ(MakeUsableAppId(name), id) << name;
  }
  // Cut on a character boundary: 199 ASCII bytes and then a 2-byte letter.
  const std::string long_name = std::string(199, 'a') + "\xC3\xA9" + "z";
  EXPECT_EQ(MakeUsableAppId(long_name), std::string(199, 'a'));
  EXPECT_EQ(AppIdProblem(MakeUsableAppId(long_name)), std::nullopt);
}

TEST_F(PackerTest, SettingsThatReadOtherwiseThanMeantAreWarnedAbout) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[Packge]\nIcon=a.ico\n", "vtx.ini: unknown section [Packge]: did you mean [Package]?"},
      {"[Window]\nWidth=300\nheight=200\n",
       "vtx.ini: unknown section [Window]: the runtime reads Width, Height only in [App]"},
      {"[App]\nAllowDebug=true\n", "vtx.ini: AllowDebug=true reads as 0; write 1"},
      {"[App]\nAllowContextMenu=Yes\n", "vtx.ini: AllowContextMenu=Yes reads as 0; write 1"},
      {"[App]\nEdgeInstaller=no\n", "vtx.ini: EdgeInstaller=no reads as 1; write 0"},
      {"[App]\nEdgeInstaller=true\n",
       "vtx.ini: EdgeInstaller=true reads as 1 only because that is the default; write 1"},
      {"[App]\nDynamicAppTitle=maybe\n",
       "vtx.ini: DynamicAppTitle=maybe is not a number and reads as 0; write 1 or 0"},
      {"[App]\nWidth=1024px\n", "vtx.ini: Width=1024px is not a number; the runtime uses 800"},
      {"[App]\nInstallFormColor=red\n",
       "vtx.ini: InstallFormColor=red is not a number; the runtime uses 0xFF00001A"},
  };
  for (const auto& [extra, warning] : cases) {
    SCOPED_TRACE(extra);
    WriteApp("[App]\nID=a\nName=b\nDirName=web\n" + extra);
    const PackRun run = Pack({app_, output_, "--runtime", runtime_, "--dry-run"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + warning + "\n"), std::string::npos) << run.err;
  }
  // Numbers as the runtime reads them, and a section written twice, are fine.
  const std::vector<std::string> quiet = {
      "AllowDebug=1\nAllowInstances=-1\nWidth=0x400\nEdgeInstaller=0\nInstallFormColor=$FF00001A\n",
      "AllowDebug=\n[app]\nHeight=300\n"};
  for (const std::string& extra : quiet) {
    WriteApp("[App]\nID=a\nName=b\nDirName=web\n" + extra);
    const PackRun run = Pack({app_, output_, "--runtime", runtime_, "--dry-run"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err.find("vtx.ini"), std::string::npos) << run.err;
  }
  WriteApp("ID=a\n[App]\nID=a\nName=b\nDirName=web\n");
  EXPECT_NE(Pack({app_, output_, "--runtime", runtime_, "--dry-run"})
                .err.find("vtx.ini: ID before any section header"),
            std::string::npos);
}

#ifdef TESSEL_PE_FIXTURES
// Unset texts show what Explorer should: the app's Name and the file's name;
// [Package] and the command line still win.
TEST_F(PackerTest, WindowsVersionTextsDefaultToNameAndFileName) {
  const std::string runtime = std::string(TESSEL_PE_FIXTURES) + "/template.exe";
  const auto texts = [](const std::string& packaged) {
    std::vector<uint8_t> packed = test::ReadBytes(packaged);
    packed.resize(ComputeAttachOffset(packed).attach_offset);
    const TPeImage image(packed);
    const TResource* version = image.Find(TResId::Id(kRtVersion), TResId::Id(1), 0);
    std::map<std::u16string, std::u16string> values;
    if (version == nullptr) return values;
    for (const TVersionValue& v : ListVersionValues(version->data)) {
      std::u16string text;
      for (size_t at = v.offset; at + 1 < version->data.size(); at += 2) {
        const auto unit = static_cast<char16_t>(version->data[at] | version->data[at + 1] << 8);
        if (unit == 0) break;
        text += unit;
      }
      values[v.key] = text;
    }
    return values;
  };
  WriteApp("[App]\nID=a\nName=Acme Notes\nDirName=web\n[Package]\nFileDescription=Notes app\n");
  const std::string output = dir_.File("out/notes.exe");
  ASSERT_EQ(Pack({app_, output, "--runtime", runtime, "--version-info", "InternalName=acme"}).code,
            0);
  auto values = texts(output);
  EXPECT_EQ(values[u"ProductName"], u"Acme Notes");
  EXPECT_EQ(values[u"FileDescription"], u"Notes app");
  EXPECT_EQ(values[u"OriginalFilename"], u"notes.exe");
  EXPECT_EQ(values[u"InternalName"], u"acme");

  // A name longer than the room is cut, not refused.
  WriteApp("[App]\nID=a\nName=" + std::string(300, 'N') + "\nDirName=web\n");
  ASSERT_EQ(Pack({app_, output, "--runtime", runtime}).code, 0);
  values = texts(output);
  EXPECT_EQ(values[u"ProductName"], std::u16string(255, u'N'));
  EXPECT_EQ(values[u"InternalName"], u"notes");
}
#endif

}  // namespace
}  // namespace tessel::shared
