/*
 * Runs programs as child processes and gathers their exit status and output, and reads, writes,
 * decodes and compares images for the tests that call it. zoq_gif starts the tool with posix_spawn
 * and lets it write into files of a TempDir; run forks, feeds stdin and drains the outputs through
 * pipes and threads, and can change user, folder, environment and limits. decode_frames goes
 * through the first, pillow_differs through the second. giflib_composite draws frames with giflib,
 * so the tool's results can be held against a second decoder. write_gif builds files through
 * giflib, while raw_gif and lzw_data lay out the bytes themselves.
 */
#include "tool_helpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration to the program; both launchers take the inherited environment from
// here.
extern char** environ;

namespace tooltest {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string; read_bytes is the one that throws.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Collects what a child writes to a pipe until it closes its end.
class Drain {
 public:
  // The pipe is made here, before the fork, so that the child inherits both ends.
  Drain() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  int write_end() const { return fds_[1]; }
  // In the parent, once the child has its copy.
  void start() {
    ::close(fds_[1]);
    // Reading on a thread of its own keeps the child from blocking on a full pipe while the parent
    // waits for it to exit.
    thread_ = std::thread([this] {
      uint8_t buf[1 << 16];
      ssize_t n;
      // read returns 0 only once no process holds the write end, which is why start closes the
      // parent's copy first; otherwise this loop would never finish.
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0)
        bytes_.insert(bytes_.end(), buf, buf + n);
      ::close(fds_[0]);
    });
  }
  // Call once, after start: the join makes sure the thread has stopped appending before the bytes
  // are moved out.
  Bytes take() {
    thread_.join();
    return std::move(bytes_);
  }

 private:
  // Read end, then write end. The thread closes the first and start closes the second.
  int fds_[2];
  std::thread thread_;
  Bytes bytes_;
};

// The tool as another user can run it. A checkout of root's may lie in a
// folder only root can enter (a home of mode 0700), so the tool and the
// module beside it are copied once into a folder anyone may enter.
class ToolForAnyone {
 public:
  ToolForAnyone() {
    const fs::path tool(ZOQ_GIF_TOOL);
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("zoq-gif-test-tool-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::perms open_to_all =
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
        fs::perms::others_read | fs::perms::others_exec;
    // Set explicitly, since the umask may have taken bits away when the folder was created.
    fs::permissions(dir_, open_to_all);
    for (const fs::path& from : {tool, tool.parent_path() / "zoq_gif.so"}) {
      const fs::path to = dir_ / from.filename();
      // Overwriting lets a folder left behind by an earlier process with the same id be used
      // again.
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
      fs::permissions(to, open_to_all);
    }
    path_ = (dir_ / tool.filename()).string();
  }
  ~ToolForAnyone() {
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The object owns the folder on disk: a copy's destructor would delete it while the other still
  // hands out its path.
  ToolForAnyone(const ToolForAnyone&) = delete;
  ToolForAnyone& operator=(const ToolForAnyone&) = delete;
  const std::string& path() const { return path_; }

 private:
  fs::path dir_;
  std::string path_;
};

}  // namespace

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Accepts silence or exactly one line with the given start and end. The first newline must be the
// last character, so a second message before or after the expected one makes this false.
bool nothing_but_kept(const std::string& err) {
  if (err.empty()) return true;
  const std::string tail = "; the input is written as it is\n";
  return err.rfind("zoq-gif encode: ", 0) == 0 &&
         err.find('\n') == err.size() - 1 && err.size() > tail.size() &&
         err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
}

TempDir::TempDir() {
  // The process id separates test programs and the counter separates folders within one; it is
  // atomic so that threads can make folders at the same time.
  static std::atomic<int> counter{0};
  dir_ = (fs::temp_directory_path() /
          ("zoq-gif-test-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++)))
             .string();
  // Clears what an earlier process with the same id may have left, so the folder starts empty.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string TempDir::path(const std::string& name) const {
  return dir_ + "/" + name;
}

// Output goes to files rather than pipes, so nothing has to be drained while the tool runs and
// waiting for it is enough. The folder goes away with tmp on return, so both files are read before
// that.
Outcome zoq_gif(const std::vector<std::string>& args) {
  TempDir tmp;
  const std::string out = tmp.path("stdout"), err = tmp.path("stderr");
  std::vector<std::string> argv_s = {ZOQ_GIF_TOOL};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_s, which must not grow or change from here until the child has
  // started.
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, so any value but 0 means there is no child to
  // wait for.
  if (rc != 0) throw std::runtime_error("cannot start " + argv_s[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome r;
  // As in a shell, death by a signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

Child with_stdin(Bytes in) {
  Child c;
  c.in = std::move(in);
  return c;
}

// Runs a program with pipes on its standard streams and returns once it has ended and both outputs
// have reached their end. Feeding and draining happen on separate threads, because a child blocked
// on a full output pipe would stop reading its input and both sides would wait forever.
Result run(const std::vector<std::string>& args, const Child& how) {
  std::string program = how.program;
  if (program.empty() && how.uid) {
    // Made at the first run that sets a uid without naming a program, then shared by later ones
    // and removed when the test program exits.
    static const ToolForAnyone anyone;
    program = anyone.path();
  }
  std::vector<std::string> argv_s = {program.empty() ? ZOQ_GIF_TOOL : program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The variables of the test come first, then the inherited ones. ZOQ_GIF_MODULE is left out of
  // the inherited ones, so a value set in the calling shell cannot reach the child; only how.env
  // can set it.
  std::vector<std::string> env_s = how.env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZOQ_GIF_MODULE=", 15) != 0) env_s.push_back(*e);
  std::vector<char*> envp;
  for (std::string& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  int in_fds[2];
  if (::pipe(in_fds) != 0) throw std::runtime_error("pipe");
  Drain out, err;
  // The argument and environment arrays are complete before this point, so the child needs no
  // allocation between fork and execve. That matters when other threads exist, as one may have
  // held the allocator's lock at the fork.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_fds[0], 0);
    if (how.stdout_path) {
      const int fd = ::open(how.stdout_path->c_str(), O_WRONLY);
      ::dup2(fd, 1);
    } else {
      ::dup2(out.write_end(), 1);
    }
    ::dup2(err.write_end(), 2);
    // Drops the pipe ends the child inherited, now that 0 to 2 are duplicates. Above all its copy
    // of the stdin write end must go: while it holds that, it would never see the end of its own
    // input.
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // Soft and hard limit are both lowered. A write that would pass them raises SIGXFSZ, which was
    // put back to its default above because an ignored signal stays ignored across execve.
    if (how.file_size_limit) {
      const rlimit r{*how.file_size_limit, *how.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // Comes after stdout_path is opened, which thus uses the rights of the test program, and
    // before chdir, which is checked with those of the new user. The exit codes tell the failed
    // step: 126 here, 125 for the folder, 127 for execve.
    if (how.uid && ::setuid(*how.uid) != 0) ::_exit(126);
    ::alarm(30);
    // A relative program path is looked up after this change, so it counts from how.cwd. The alarm
    // set above survives execve and ends a child that hangs for 30 seconds.
    if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_fds[0]);
  // Only after the fork: start closes the write end that the child had to inherit.
  out.start();
  err.start();
  // Fed from a thread: the tool may write before it has read everything.
  std::thread feed([&] {
    // A tool that exits before reading its stdin makes the write fail
    // with EPIPE; blocked here, SIGPIPE cannot end the test program, and
    // it dies pending with this thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    size_t done = 0;
    // write may take just part of what is offered, so done tracks where to go on. With empty input
    // the loop is skipped and the close below gives the child end of file at once.
    while (done < how.in.size()) {
      const ssize_t n =
          ::write(in_fds[1], how.in.data() + done, how.in.size() - done);
      if (n <= 0) break;  // the tool stopped reading
      done += static_cast<size_t>(n);
    }
    ::close(in_fds[1]);
  });
  std::atomic<bool> ended{false};
  std::thread signaller;
  if (how.signal != 0)
    signaller = std::thread([&] {
      namespace fs = std::filesystem;
      // Looks about once a millisecond for an entry whose name starts with a dot and sends the
      // signal once, when the first is seen. This catches the child while its temporary file
      // exists; ended stops the search if the child finishes without one being seen.
      while (!ended) {
        // With an error code, a folder that cannot be opened yields an empty listing, and the next
        // round tries again.
        std::error_code ec;
        for (const auto& e :
             fs::directory_iterator(how.signal_when_temporary_in, ec))
          if (e.path().filename().string()[0] == '.') {
            ::kill(pid, how.signal);
            return;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Must come before the join, or a signaller that found nothing would loop forever.
  ended = true;
  if (signaller.joinable()) signaller.join();
  // Cannot hang on a child that left input unread: the parent closed its read end, so once the
  // child's is gone too, the write fails and the thread ends.
  feed.join();
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = out.take();
  const Bytes e = err.take();
  r.err.assign(e.begin(), e.end());
  return r;
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream o(path, std::ios::binary);
  o.write(reinterpret_cast<const char*>(b.data()),
          static_cast<std::streamsize>(b.size()));
  if (!o) throw std::runtime_error("cannot write " + path);
}

// Directory order is unspecified, so the paths are sorted to give the tests the same order on each
// run.
std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(ZOQ_CORPUS_DIR))
    if (e.path().extension() == ".gif") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Reads PAM (P7), PPM (P6) and PGM (P5). The text header is parsed through a stream, and the
// pixels are then cut from the same string at the place where the stream stopped.
Pnm read_pnm(const std::string& path) {
  const std::string s = slurp(path);
  std::istringstream in(s);
  std::string magic;
  in >> magic;
  Pnm p;
  int maxval = 0;
  if (magic == "P7") {
    std::string key;
    // PAM headers are read as pairs of key and value; a key not listed here, such as TUPLTYPE, is
    // read past.
    while (in >> key && key != "ENDHDR") {
      std::string value;
      in >> value;
      if (key == "WIDTH") p.width = std::stoi(value);
      if (key == "HEIGHT") p.height = std::stoi(value);
      if (key == "DEPTH") p.channels = std::stoi(value);
      if (key == "MAXVAL") maxval = std::stoi(value);
    }
  } else if (magic == "P6" || magic == "P5") {
    in >> p.width >> p.height >> maxval;
    p.channels = magic == "P6" ? 3 : 1;
  } else {
    throw std::runtime_error(path + " is not a PAM, PPM or PGM");
  }
  // A maxval of 255 means one byte for each sample, which the size check below relies on.
  if (maxval != 255) throw std::runtime_error(path + ": maxval not 255");
  in.get();  // the one whitespace byte after the header
  const size_t start = static_cast<size_t>(in.tellg());
  const size_t n = static_cast<size_t>(p.width) * p.height * p.channels;
  // The pixels must fill the rest exactly: 2 by 3 with 3 channels needs 18 bytes, and 17 or 19
  // throw.
  if (s.size() != start + n) throw std::runtime_error(path + ": bad size");
  p.pixels.assign(s.begin() + start, s.end());
  return p;
}

// Grey is repeated into r, g and b, and alpha is 255 unless the image has 4 channels.
Bytes to_rgba(const Pnm& p) {
  Bytes out;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &p.pixels[i * p.channels];
    if (p.channels >= 3)
      out.insert(out.end(), {s[0], s[1], s[2]});
    else
      out.insert(out.end(), {s[0], s[0], s[0]});
    out.push_back(p.channels == 4 ? s[3] : 255);
  }
  return out;
}

// The rows go to libpng as they are, so the caller must have packed them for the given colour type
// and depth, h rows of equal length one after another.
void write_png_raw(const std::string& path, int w, int h, int colour, int depth,
                   const Bytes& rows, const std::vector<uint8_t>& plte,
                   const Bytes& trns, bool interlaced) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) throw std::runtime_error("cannot write " + path);
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, fp);
  png_set_IHDR(png, info, w, h, depth, colour,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> entries;
  for (size_t i = 0; i + 2 < plte.size(); i += 3)
    entries.push_back({plte[i], plte[i + 1], plte[i + 2]});
  if (!entries.empty())
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  if (!trns.empty())
    png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()),
                 nullptr);
  // The palette and transparency have to be set before this call, which writes the chunks that
  // precede the image data.
  png_write_info(png, info);
  // Rows are full width even when interlaced; libpng picks out the pixels of each pass itself.
  const size_t stride = rows.size() / h;
  std::vector<png_bytep> row_pointers;
  for (int y = 0; y < h; ++y)
    row_pointers.push_back(const_cast<png_bytep>(&rows[y * stride]));
  png_write_image(png, row_pointers.data());  // every pass when interlaced
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

void GiflibClose::operator()(GifFileType* g) const {
  int error = 0;
  DGifCloseFile(g, &error);
}

// Gives an empty handle when the file cannot be opened or fully decoded, which giflib_composite
// turns into a result with no frames.
GiflibFile giflib_slurp(const std::string& path) {
  int error = 0;
  GiflibFile g(DGifOpenFileName(path.c_str(), &error));
  if (g && DGifSlurp(g.get()) != GIF_OK) g.reset();
  return g;
}

// Plays the GIF onto a canvas of the screen's size and keeps a full RGBA copy after each image.
// The disposal of an image is carried out at the start of the next round, so each copy shows the
// image before it is disposed of.
GiflibFrames giflib_composite(const std::string& path) {
  GiflibFrames r;
  const GiflibFile file = giflib_slurp(path);
  if (!file) return r;
  GifFileType* g = file.get();
  r.width = g->SWidth;
  r.height = g->SHeight;
  // Zero bytes are transparent pixels: the canvas starts clear rather than in the background
  // colour.
  Bytes canvas(static_cast<size_t>(r.width) * r.height * 4, 0), saved;
  int prev_disposal = 0;
  GifImageDesc prev{};
  for (int i = 0; i < g->ImageCount; ++i) {
    const SavedImage& im = g->SavedImages[i];
    const GifImageDesc& d = im.ImageDesc;
    GraphicsControlBlock gcb{};
    // Stays in force when the image has no graphics control block; left at zero, index 0 would
    // wrongly count as transparent.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(g, i, &gcb);
    // The previous frame's disposal, then this frame over the canvas.
    if (i > 0 && prev_disposal == DISPOSE_BACKGROUND) {
      // Clears just the previous image's rectangle, cut off at the canvas edges, to transparent.
      for (int y = prev.Top; y < prev.Top + prev.Height && y < r.height; ++y)
        for (int x = prev.Left; x < prev.Left + prev.Width && x < r.width; ++x)
          std::fill_n(&canvas[(static_cast<size_t>(y) * r.width + x) * 4], 4,
                      0);
    } else if (i > 0 && prev_disposal == DISPOSE_PREVIOUS) {
      canvas = saved;
    }
    // Saved after the previous disposal and before this image is drawn, so restoring it undoes
    // this image alone.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x, cy = d.Top + y;
        // An image may reach past the screen; the part outside is dropped instead of written
        // beyond the canvas.
        if (cx >= r.width || cy >= r.height) continue;
        const int index = im.RasterBits[static_cast<size_t>(y) * d.Width + x];
        // A transparent pixel leaves what earlier images drew there.
        if (index == gcb.TransparentColor) continue;
        uint8_t* p = &canvas[(static_cast<size_t>(cy) * r.width + cx) * 4];
        // An index beyond the table, or no table at all, gives opaque black.
        if (map && index < map->ColorCount) {
          p[0] = map->Colors[index].Red;
          p[1] = map->Colors[index].Green;
          p[2] = map->Colors[index].Blue;
        } else {
          p[0] = p[1] = p[2] = 0;
        }
        p[3] = 255;
      }
    r.rgba.push_back(canvas);
    prev_disposal = gcb.DisposalMode;
    prev = d;
  }
  return r;
}

void expect_same_frames(const std::string& want, const std::string& got) {
  const GiflibFrames a = giflib_composite(want), b = giflib_composite(got);
  // Has to stop the function on a mismatch, since the loop indexes both lists by the count of the
  // first.
  ASSERT_EQ(b.rgba.size(), a.rgba.size());
  for (size_t i = 0; i < a.rgba.size(); ++i)
    EXPECT_EQ(b.rgba[i], a.rgba[i]) << "frame " << i;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The numbers in the names are padded to five digits, so the sorted order from files_in is the
// frame order. On failure the list is empty and why says what went wrong; on success why is left
// alone.
std::vector<std::string> decode_frames(const std::string& gif,
                                       const std::string& dir,
                                       std::string& why) {
  // mkdir fails on an existing folder, so the files listed later come from this decode and not
  // from an earlier one.
  if (mkdir(dir.c_str(), 0700) != 0) {
    why = "cannot make " + dir;
    return {};
  }
  const Outcome d = zoq_gif({"decode", gif, dir + "/%05d.pam", "--all"});
  if (d.status != 0) {
    why = "decode: " + d.err;
    return {};
  }
  return files_in(dir);
}

// An exit status of 0 from the script gives an empty string; otherwise its stdout and stderr
// together become the explanation.
std::string pillow_differs(const std::string& python, const std::string& gif,
                           const std::vector<std::string>& frames) {
  std::vector<std::string> args = {ZOQ_FRAMES_SCRIPT, "pillow", gif};
  args.insert(args.end(), frames.begin(), frames.end());
  Child how;
  how.program = python;
  const Result r = run(args, how);
  if (r.status == 0) return "";
  return std::string(r.out.begin(), r.out.end()) + r.err;
}

void write_gif(const std::string& path, int width, int height,
               const std::vector<uint8_t>& gct, const std::vector<Frame>& f) {
  auto make_map = [](const std::vector<uint8_t>& rgb) -> ColorMapObject* {
    // A null map tells giflib that there is no table at this place.
    if (rgb.empty()) return nullptr;
    const int n = static_cast<int>(rgb.size() / 3);
    // giflib returns null unless the count is a power of two, so 3 colours must be padded to 4 by
    // the caller.
    ColorMapObject* m = GifMakeMapObject(n, nullptr);
    if (!m) throw std::runtime_error("colour table size not a power of two");
    for (int i = 0; i < n; ++i)
      m->Colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    return m;
  };
  int error = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
  if (!g) throw std::runtime_error("EGifOpenFileName failed");
  // Has to precede the screen descriptor, because the version is part of the header written there.
  EGifSetGifVersion(g, true);
  ColorMapObject* global = make_map(gct);
  // giflib copies the map, so it can be freed right after. From here failed writes are gathered in
  // ok, so that the file is still closed before the throw at the end.
  bool ok = EGifPutScreenDesc(g, width, height, 8, 0, global) == GIF_OK;
  GifFreeMapObject(global);
  for (const Frame& fr : f) {
    // A negative disposal means no graphics control block, and then transparent is not used
    // either.
    if (fr.disposal >= 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = fr.disposal;
      gcb.TransparentColor = fr.transparent;
      GifByteType ext[4];
      const size_t n = EGifGCBToExtension(&gcb, ext);
      ok = ok && EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE,
                                  static_cast<int>(n), ext) == GIF_OK;
    }
    ColorMapObject* local = make_map(fr.lct);
    ok = ok && EGifPutImageDesc(g, fr.left, fr.top, fr.width, fr.height,
                                fr.interlace, local) == GIF_OK;
    GifFreeMapObject(local);
    // Interlaced rows go out pass by pass.
    std::vector<int> order;
    // For a height of 9 the rows go out as 0 8, 4, 2 6, 1 3 5 7. The pixels in the frame stay in
    // plain top to bottom order.
    if (fr.interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < fr.height; y += step[p]) order.push_back(y);
    } else {
      for (int y = 0; y < fr.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      Bytes row(fr.pixels.begin() + static_cast<size_t>(y) * fr.width,
                fr.pixels.begin() + static_cast<size_t>(y + 1) * fr.width);
      ok = ok && EGifPutLine(g, row.data(), fr.width) == GIF_OK;
    }
  }
  // The close stands first in the condition so that it runs even when an earlier write failed.
  if (EGifCloseFile(g, &error) != GIF_OK || !ok)
    throw std::runtime_error("giflib could not write " + path);
}

// Three overlapping frames that share the lower right corner, with disposal keep, restore previous
// and clear. The third is drawn over the first one's picture, since the second is undone before
// it.
void write_previous(const std::string& path) {
  std::vector<Frame> frames(3);
  const std::vector<uint8_t> table = {0, 0, 0, 250, 0, 0, 0, 250, 0, 0, 0, 250};
  // A fixed seed, and % in place of a library distribution, give the same pixels on every
  // platform.
  std::mt19937 rng(9);
  const int disposal[3] = {1, 3, 2};
  for (int k = 0; k < 3; ++k) {
    Frame& f = frames[k];
    f.left = k * 3;
    f.top = k;
    f.width = 12 - k * 3;
    f.height = 9 - k;
    f.disposal = disposal[k];
    f.transparent = 0;
    for (int i = 0; i < f.width * f.height; ++i)
      f.pixels.push_back(static_cast<uint8_t>(rng() % 4));
  }
  write_gif(path, 12, 9, table, frames);
}

// Writes valid LZW data without compressing: each pixel is its own code, and clears keep the code
// width constant. Pixels must be below 2^code_size. One pixel of value 1 at code size 2 gives the
// codes 4 1 4 5 and the bytes 02 02 0C 0B 00.
Bytes lzw_data(const Bytes& pixels, int code_size) {
  const int clear = 1 << code_size, width = code_size + 1;
  // After a clear, the codes after the first each add an entry; the width
  // grows once the table reaches 2^width, so clear before that.
  const size_t per_clear =
      static_cast<size_t>(std::max((1 << width) - clear - 3, 1));
  // Code size 8 has 9-bit codes and a clear after each 253 pixels (512 - 256 - 3); code size 2 has
  // 3-bit codes and a clear after each one.
  std::vector<int> codes = {clear};
  for (size_t i = 0; i < pixels.size(); ++i) {
    codes.push_back(pixels[i]);
    if ((i + 1) % per_clear == 0) codes.push_back(clear);
  }
  codes.push_back(clear + 1);
  Bytes packed;
  uint32_t bits = 0;
  int n = 0;
  for (int c : codes) {
    // Codes are packed from the lowest bit up. At most 7 bits are left over from before, so 32
    // bits have ample room.
    bits |= static_cast<uint32_t>(c) << n;
    for (n += width; n >= 8; n -= 8, bits >>= 8)
      packed.push_back(static_cast<uint8_t>(bits));
  }
  if (n > 0) packed.push_back(static_cast<uint8_t>(bits));
  Bytes data = {static_cast<uint8_t>(code_size)};
  // Image data travels in blocks of up to 255 bytes, each led by its length: 300 bytes become 255
  // and 45. The zero length after the loop ends them.
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t len = std::min<size_t>(255, packed.size() - at);
    data.push_back(static_cast<uint8_t>(len));
    data.insert(data.end(), packed.begin() + at, packed.begin() + at + len);
  }
  data.push_back(0);
  return data;
}

namespace {

// The packed field's size bits for a table of `bytes` (r, g, b triples).
uint8_t table_bits(const Bytes& bytes) {
  // The field means 2^(bits + 1) entries: 4 colours, 12 bytes, give 1, and 256 give 7. Counts in
  // between round up, so 5 colours announce a table of 8.
  uint8_t bits = 0;
  while ((size_t{2} << bits) * 3 < bytes.size()) ++bits;
  return bits;
}

// Low byte first, as GIF stores its numbers: 300 becomes 2C 01.
void put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Assembles the file without checking anything, so tables, indices and image data land in it as
// given, even where a GIF library would refuse them.
Bytes raw_gif(int width, int height, const Bytes& gct, int background,
              const std::vector<RawImage>& images) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, width);
  put16(b, height);
  // The top bit announces a global table, the next three give the colour resolution and the lowest
  // three its size.
  b.push_back(gct.empty() ? 0 : static_cast<uint8_t>(0xF0 | table_bits(gct)));
  b.push_back(static_cast<uint8_t>(background));
  b.push_back(0);
  b.insert(b.end(), gct.begin(), gct.end());
  for (const RawImage& im : images) {
    // A graphics control extension is written just for images with a transparent index; its flag
    // byte 1 says the index counts, and the delay is 0.
    if (im.transparent >= 0)
      b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0,
                         static_cast<uint8_t>(im.transparent), 0});
    b.push_back(0x2C);
    put16(b, 0);
    put16(b, 0);
    put16(b, im.width);
    put16(b, im.height);
    b.push_back(
        im.lct.empty() ? 0 : static_cast<uint8_t>(0x80 | table_bits(im.lct)));
    b.insert(b.end(), im.lct.begin(), im.lct.end());
    // The data must bring its own code size byte and closing zero block, as lzw_data returns it.
    b.insert(b.end(), im.data.begin(), im.data.end());
  }
  b.push_back(0x3B);
  return b;
}

// Counts the codes by following the width changes of a decoder without building the strings.
// Clears and the end code count too: 3 pixels from lzw_data at code size 8 give 5. Malformed data,
// or a code size other than 8, gives -1.
int64_t codes_in(const Bytes& data) {
  if (data.empty() || data[0] != 8) return -1;
  Bytes packed;
  size_t at = 1;
  while (at < data.size() && data[at] != 0) {
    const size_t n = data[at];
    // A block that claims more bytes than remain is malformed.
    if (at + 1 + n > data.size()) return -1;
    packed.insert(packed.end(), data.begin() + std::ptrdiff_t(at + 1),
                  data.begin() + std::ptrdiff_t(at + 1 + n));
    at += 1 + n;
  }
  // 256 is the clear and 257 the end code, so the first free entry is 258 and codes start at 9
  // bits.
  int width = 9, next = 258;
  bool after_clear = true;
  int64_t codes = 0;
  uint64_t bits = 0;
  int have = 0;
  size_t byte = 0;
  for (;;) {
    while (have < width && byte < packed.size()) {
      bits |= uint64_t{packed[byte++]} << have;
      have += 8;
    }
    // The bits ran out before an end code was seen.
    if (have < width) return -1;
    const int code = int(bits & ((1u << width) - 1));
    bits >>= width;
    have -= width;
    ++codes;
    if (code == 256) {
      width = 9;
      next = 258;
      after_clear = true;
      continue;
    }
    if (code == 257) return codes;
    // A code equal to next is legal: it names the entry that this very code completes. Right after
    // a clear there is no previous string, so only plain pixel values can follow.
    if (code > next || (after_clear && code > 255)) return -1;
    // The first code after a clear adds no entry and each later one adds one, until the table is
    // full at 4096.
    if (!after_clear && next < 4096) ++next;
    after_clear = false;
    // The width grows as soon as the next entry would need another bit, at 512 to 10 bits, and
    // stays at 12 once there.
    if (next == (1 << width) && width < 12) ++width;
  }
}

}  // namespace tooltest
