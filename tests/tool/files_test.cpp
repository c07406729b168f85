// How zoq-gif reads its inputs and writes its outputs, through the real
// binary: pipes and FIFOs, writes that leave an existing file untouched when
// they fail (file-size limit, full device), an output that is its own
// input, system errors with their reasons, and --max-output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

std::string corpus(const std::string& name) {
  return std::string(ZOQ_CORPUS_DIR) + "/" + name;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A three-frame animation, each frame a different colour over 8x8.
std::string three_frames(const TempDir& tmp, const std::string& name) {
  std::vector<Frame> frames;
  for (int i = 0; i < 3; ++i) {
    Frame f;
    f.width = f.height = 8;
    f.pixels.assign(64, static_cast<uint8_t>(i));
    frames.push_back(f);
  }
  const std::string path = tmp.path(name);
  write_gif(path, 8, 8, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, frames);
  return path;
}

TEST(Pipes, StdinAndStdoutStandForFiles) {
  TempDir tmp;
  const std::string gif = corpus("tk-pwrdLogo100.gif");
  const Bytes gif_bytes = read_bytes(gif);

  Result r = run({"info", "-"}, with_stdin(gif_bytes));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string listing(r.out.begin(), r.out.end());
  EXPECT_TRUE(
      has(listing, "stdin: " + std::to_string(gif_bytes.size()) + " bytes"))
      << listing;
  EXPECT_TRUE(has(listing, "image 0: at 0,0")) << listing;

  // Each format to stdout is the file decode would write.
  for (const char* format : {"png", "pam", "ppm", "pgm"}) {
    SCOPED_TRACE(format);
    const std::string file = tmp.path(std::string("f.") + format);
    ASSERT_EQ(run({"decode", gif, file}).status, 0);
    r = run({"decode", "-", "-", "--format", format}, with_stdin(gif_bytes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_bytes(file));
  }
  // A PNG through a pipe cannot be rewound: recognised from its first bytes.
  const Bytes png = read_bytes(tmp.path("f.png"));
  ASSERT_EQ(run({"encode", tmp.path("f.png"), tmp.path("f.gif")}).status, 0);
  r = run({"encode", "-", "-"}, with_stdin(png));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_bytes(tmp.path("f.gif")));
  // The raw commands too; the unit's position goes to stderr then.
  r = run({"encode-data", "-", "-", "--dims", "2,2"}, with_stdin({1, 2, 3, 4}));
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes stream = r.out;
  r = run({"decode-data", "-", "-", "--dims", "2,2"}, with_stdin(stream));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(has(r.err, "unit position: ")) << r.err;

  // Without a name to go by, stdout needs a format.
  r = run({"decode", gif, "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "needs --format png|pam|ppm|pgm")) << r.err;
  EXPECT_TRUE(r.out.empty());
  r = run({"decode", gif, "-", "--all", "--format", "png"});
  EXPECT_EQ(r.status, 2);

  // Stdin is read once: a second - among the inputs is a usage error, not a
  // second, empty file that is "not a GIF".
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "-", gif, "-"},
        {"check", "-", "-"},
        {"encode", "-", "-", tmp.path("twice.gif")}}) {
    SCOPED_TRACE(args[0]);
    r = run(args, with_stdin(args[0] == "encode" ? png : gif_bytes));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "- (stdin) can be read only once")) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Pipes, FifoIsReadOnce) {
  // Opening a FIFO a second time would wait for a writer that never comes.
  TempDir tmp;
  const std::string gif = corpus("tk-pwrdLogo100.gif");
  ASSERT_EQ(run({"decode", gif, tmp.path("want.png")}).status, 0);
  struct Case {
    std::vector<std::string> args;
    Bytes feed;
    const char* out;
    Bytes want;
  } cases[] = {
      {{"info", tmp.path("fifo")}, read_bytes(gif), nullptr, {}},
      {{"decode", tmp.path("fifo"), tmp.path("got.png")},
       read_bytes(gif),
       "got.png",
       read_bytes(tmp.path("want.png"))},
      {{"encode", tmp.path("fifo"), tmp.path("got.gif")},
       read_bytes(tmp.path("want.png")),
       "got.gif",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ASSERT_EQ(::mkfifo(tmp.path("fifo").c_str(), 0600), 0);
    std::thread writer([&] {
      std::ofstream f(tmp.path("fifo"), std::ios::binary);
      f.write(reinterpret_cast<const char*>(c.feed.data()),
              static_cast<std::streamsize>(c.feed.size()));
    });
    const Result r = run(c.args);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.out && !c.want.empty()) {
      EXPECT_EQ(read_bytes(tmp.path(c.out)), c.want);
    } else if (c.out) {
      // The GIF decodes back to the picture that went in.
      ASSERT_EQ(run({"decode", tmp.path(c.out), tmp.path("back.png")}).status,
                0);
      EXPECT_EQ(read_bytes(tmp.path("back.png")),
                read_bytes(tmp.path("want.png")));
    }
    fs::remove(tmp.path("fifo"));
  }
}

TEST(SafeWrites, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir tmp;
  const std::string gif = corpus("tk-pwrdLogo100.gif");
  ASSERT_EQ(run({"decode", gif, tmp.path("pic.png")}).status, 0);
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* out;
    rlim_t limit;
  } cases[] = {
      {"decode", {"decode", gif, tmp.path("dir/out.ppm")}, "out.ppm", 512},
      {"encode",
       {"encode", tmp.path("pic.png"), tmp.path("dir/out.gif")},
       "out.gif",
       64},
      {"decode-data",
       {"decode-data", gif, tmp.path("dir/out.raw"), "--dims", "100,100"},
       "out.raw",
       512},
  };
  fs::create_directories(tmp.path("dir"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = tmp.path(std::string("dir/") + c.out);
    write_bytes(out, old);
    Child limited;
    limited.file_size_limit = c.limit;
    const Result r = run(c.args, limited);
    // Not ended by SIGXFSZ: a status and the reason.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, out + ": cannot write: File too large")) << r.err;
    EXPECT_EQ(read_bytes(out), old);
    EXPECT_EQ(names_in(tmp.path("dir")), std::vector<std::string>{c.out});
    fs::remove(out);
  }

  Result r = run({"decode", gif, "/dev/full", "--format", "ppm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "/dev/full: cannot write: No space left on device"))
      << r.err;
  r = run({"encode", tmp.path("pic.png"), "/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "No space left on device")) << r.err;

  // A write that succeeds replaces the file and keeps its permissions.
  write_bytes(tmp.path("dir/out.ppm"), old);
  ::chmod(tmp.path("dir/out.ppm").c_str(), 0604);
  r = run({"decode", gif, tmp.path("dir/out.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run({"decode", gif, tmp.path("want.ppm")}).status, 0);
  EXPECT_EQ(read_bytes(tmp.path("dir/out.ppm")),
            read_bytes(tmp.path("want.ppm")));
  struct stat st {};
  ASSERT_EQ(::stat(tmp.path("dir/out.ppm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(names_in(tmp.path("dir")), std::vector<std::string>{"out.ppm"});

  // Through a link, the file behind it is replaced and the link stays.
  write_bytes(tmp.path("dir/out.ppm"), old);
  fs::create_symlink("dir/out.ppm", tmp.path("link.ppm"));
  r = run({"decode", gif, tmp.path("link.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(tmp.path("link.ppm")));
  EXPECT_EQ(read_bytes(tmp.path("dir/out.ppm")),
            read_bytes(tmp.path("want.ppm")));
  EXPECT_EQ(names_in(tmp.path("dir")), std::vector<std::string>{"out.ppm"});
}

TEST(SafeWrites, OutputsOfTheLongestNamesAreWritten) {
  // The temporary's name must fit the folder's name limit (255 here) even
  // when the output's own name is at that limit, also when the cut falls
  // inside a character of several bytes.
  TempDir tmp;
  const std::string gif = corpus("tk-pwrdLogo100.gif");
  ASSERT_EQ(run({"decode", gif, tmp.path("pic.png")}).status, 0);
  fs::create_directories(tmp.path("dir"));
  const std::string e_acute = "\xC3\xA9";
  for (const std::string& name :
       {std::string(243, 'a') + ".gif", std::string(244, 'a') + ".gif",
        std::string(251, 'a') + ".gif",
        std::string(246, 'a') + e_acute + e_acute + "a.gif",
        std::string(247, 'a') + e_acute + e_acute + ".gif"}) {
    SCOPED_TRACE(name.size());
    ASSERT_LE(name.size(), 255u);
    const std::string out = tmp.path("dir/" + name);
    for (int again = 0; again < 2; ++again) {  // made, then replaced
      const Result r = run({"encode", tmp.path("pic.png"), out});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(names_in(tmp.path("dir")), std::vector<std::string>{name});
    }
    EXPECT_EQ(run({"check", out}).status, 0);
    fs::remove(out);
  }
}

TEST(SafeWrites, AnInterruptedWriteLeavesTheOldFileAndNoTemporary) {
  // A 12288x12288 screen with one 1x1 frame: 35 bytes whose PNG takes long
  // enough to write that the signal comes while its temporary exists.
  TempDir tmp;
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0,   0x30, 0,    0x30, 0x80, 0,
               0,   0,   0,   0,   255, 255, 255, 0x2C, 0,    0,    0,    0,
               1,   0,   1,   0,   0,   2,   2,   0x4C, 0x01, 0,    0x3B};
  fs::create_directories(tmp.path("dir"));
  write_bytes(tmp.path("big.gif"), gif);
  const Bytes old = {'o', 'l', 'd'};
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    write_bytes(tmp.path("dir/big.png"), old);
    Child how;
    how.signal = sig;
    how.signal_when_temporary_in = tmp.path("dir");
    const Result r =
        run({"decode", tmp.path("big.gif"), tmp.path("dir/big.png")}, how);
    // The signal still ends the run, as the user asked.
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(read_bytes(tmp.path("dir/big.png")), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path("dir")),
                            fs::directory_iterator()),
              1);
  }
}

TEST(SafeWrites, AnOutputThatIsTheInputIsRefused) {
  TempDir tmp;
  // A GIF under a picture's name, and a picture, each given as both.
  const Bytes gif = read_bytes(corpus("tk-pwrdLogo100.gif"));
  write_bytes(tmp.path("g.png"), gif);
  ASSERT_EQ(run({"decode", tmp.path("g.png"), tmp.path("pic.png")}).status, 0);
  const Bytes pic = read_bytes(tmp.path("pic.png"));
  fs::create_symlink("pic.png", tmp.path("link.png"));
  fs::create_directories(tmp.path("sub"));
  const std::string three = three_frames(tmp, "f-001.png");
  const Bytes three_bytes = read_bytes(three);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    Bytes bytes;
  } cases[] = {
      {"decode",
       {"decode", tmp.path("g.png"), tmp.path("g.png")},
       "g.png",
       gif},
      {"encode",
       {"encode", tmp.path("pic.png"), tmp.path("pic.png")},
       "pic.png",
       pic},
      {"through a link",
       {"encode", tmp.path("pic.png"), tmp.path("link.png")},
       "pic.png",
       pic},
      {"by another path",
       {"encode", tmp.path("pic.png"), tmp.path("sub/../pic.png")},
       "pic.png",
       pic},
      {"a frame of --all",
       {"decode", three, tmp.path("f-%03d.png"), "--all"},
       "f-001.png",
       three_bytes},
      {"decode-data",
       {"decode-data", three, three, "--dims", "8,8"},
       "f-001.png",
       three_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = names_in(tmp.path(""));
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "is the same file as the input")) << r.err;
    EXPECT_TRUE(has(r.err, "nothing written")) << r.err;
    EXPECT_EQ(read_bytes(tmp.path(c.input)), c.bytes);
    // Refused before anything was written: not even frame 0.
    EXPECT_EQ(names_in(tmp.path("")), before);
  }
}

TEST(SystemErrors, NameTheFileAndTheReason) {
  TempDir tmp;
  const std::string gif = corpus("tk-pwrdLogo100.gif");
  ASSERT_EQ(run({"decode", gif, tmp.path("pic.png")}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"info", tmp.path("none.gif")},
       tmp.path("none.gif") + ": cannot open: No such file or directory"},
      {{"decode", tmp.path(""), tmp.path("x.png")},
       ": cannot read: Is a directory"},
      {{"encode", tmp.path("none.png"), tmp.path("x.gif")},
       "none.png: cannot open: No such file or directory"},
      {{"decode-data", tmp.path(""), tmp.path("x"), "--dims", "2"},
       "cannot read: Is a directory"},
      {{"decode", gif, tmp.path("no/x.png")},
       "x.png: cannot create a file in " + tmp.path("no") +
           ": No such file or directory"},
      {{"encode", tmp.path("pic.png"), tmp.path("")},
       ": cannot write: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(SystemErrors, PermissionDenied) {
  // Root reads and writes whatever the modes say: run as nobody then.
  TempDir tmp;
  Child how;
  if (::geteuid() == 0) how.uid = 65534;
  const std::string gif = corpus("tk-pwrdLogo100.gif");
  ::chmod(tmp.path("").c_str(), 0755);
  ASSERT_EQ(run({"decode", gif, tmp.path("pic.png")}).status, 0);
  write_bytes(tmp.path("secret.gif"), read_bytes(gif));
  ::chmod(tmp.path("secret.gif").c_str(), 0);
  fs::create_directories(tmp.path("locked"));
  ::chmod(tmp.path("locked").c_str(), 0555);
  Result r = run({"info", tmp.path("secret.gif")}, how);
  if (r.status == 126) GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "secret.gif: cannot open: Permission denied"))
      << r.err;
  r = run({"encode", tmp.path("pic.png"), tmp.path("locked/x.gif")}, how);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "locked/x.gif: cannot create a file in " +
                             tmp.path("locked") + ": Permission denied"))
      << r.err;
  EXPECT_TRUE(names_in(tmp.path("locked")).empty());
}

TEST(MaxOutput, StopsTheRunAndKeepsWhatWasWritten) {
  TempDir tmp;
  const std::string gif = three_frames(tmp, "three.gif");
  // An 8x8 RGB PPM is 11 header bytes and 192 of pixels: two fit in 450.
  Result r = run(
      {"decode", gif, tmp.path("f-%d.ppm"), "--all", "--max-output", "450"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err,
                  "f-2.ppm: not written: the run would write more "
                  "than 450 bytes, its --max-output"))
      << r.err;
  EXPECT_EQ(names_in(tmp.path("")),
            (std::vector<std::string>{"f-0.ppm", "f-1.ppm", "three.gif"}));
  Bytes red;
  for (int i = 0; i < 64; ++i) red.insert(red.end(), {255, 0, 0});
  EXPECT_EQ(read_pnm(tmp.path("f-1.ppm")).pixels, red);

  r = run(
      {"decode", gif, tmp.path("all-%d.ppm"), "--all", "--max-output", "1K"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run(
      {"encode", tmp.path("f-0.ppm"), tmp.path("x.gif"), "--max-output", "20"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(tmp.path("x.gif")));
  for (const char* bad : {"12X", "K", "-1", "2000000000000G"}) {
    SCOPED_TRACE(bad);
    r = run({"decode", gif, tmp.path("y.ppm"), "--max-output", bad});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "--max-output takes a byte count")) << r.err;
  }
}

}  // namespace
}  // namespace tooltest
