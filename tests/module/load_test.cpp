// Loading the module: what ZOQ_Load asks of the host and what it reports,
// and what the shared object exports and needs.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "zoqhost.hpp"

namespace {

using zoqhost::Event;

// Holds copies, so a record stays as it was at the end of the load even if the host goes on to log
// more.
struct LoadRecord {
  zoqhost::LoadResult result;
  std::vector<Event> events;
  std::vector<zoqhost::Message> shown;
};

// Sets both refusal switches on each call, so one left over from an earlier load on the same host
// cannot change this one. Recording is turned on before the load, because the tests judge the
// module by the order of its logged requests.
LoadRecord load_with(zoqhost::Host& host, bool refuse_block,
                     bool refuse_routines) {
  LoadRecord rec;
  host.strict().record = true;
  host.strict().refuse_next_block = refuse_block;
  host.strict().refuse_next_routines = refuse_routines;
  host.set_message_sink(
      [&rec](const zoqhost::Message& m) { rec.shown.push_back(m); });
  rec.result = host.load_module(ZOQ_GIF_MODULE);
  rec.events = host.events();
  // The sink captures the local rec by reference; left installed, it could write to a dead object
  // when the host next shows a message.
  host.set_message_sink(nullptr);
  return rec;
}

// A refused block stops the load before the routine table is offered; a
// refused table fails it after. Either way nothing is registered and
// nothing is said.
TEST(LoadTest, RefusalsFailTheLoadQuietly) {
  // The field asked lists the expected requests in order: a refused block leaves one entry, a
  // refused table two.
  struct Case {
    const char* what;
    bool refuse_block, refuse_routines;
    std::vector<Event::Kind> asked;
  } cases[] = {
      {"block refused", true, false, {Event::DefineBlock}},
      {"routines refused", false, true, {Event::DefineBlock, Event::SysRtnAdd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, so that an empty routines() speaks for this load alone.
    zoqhost::Host host;
    LoadRecord rec = load_with(host, c.refuse_block, c.refuse_routines);
    EXPECT_FALSE(rec.result.ok);
    std::vector<Event::Kind> asked;
    for (const Event& e : rec.events) asked.push_back(e.kind);
    // Comparing whole vectors also catches a repeated or extra request, not just a wrong order.
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(host.routines().empty());
    EXPECT_TRUE(rec.shown.empty());
  }
}

TEST(LoadTest, BothAccepted) {
  zoqhost::Host host;
  LoadRecord rec = load_with(host, false, false);
  ASSERT_TRUE(rec.result.ok) << rec.result.error;
  // Fatal on a mismatch, since the lines below index both entries.
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].kind, Event::DefineBlock);
  EXPECT_EQ(rec.events[0].what, "ZOQ_MBLK_GIF");
  EXPECT_EQ(rec.events[0].code, 4);  // messages in the block
  EXPECT_EQ(rec.events[1].kind, Event::SysRtnAdd);
  EXPECT_EQ(rec.events[1].what, "DECODE_GIF,ENCODE_GIF");
  // One for each name in the list just checked.
  EXPECT_EQ(rec.events[1].code, 2);
  EXPECT_TRUE(rec.shown.empty());
  EXPECT_EQ(host.routines(),
            (std::vector<std::string>{"DECODE_GIF", "ENCODE_GIF"}));
  // Exactly two arguments each: the host refuses one or three.
  zoqhost::VarPtr a = host.array(zoqhost::Type::Byte, {1});
  for (const char* name : {"DECODE_GIF", "ENCODE_GIF"}) {
    for (size_t n : {1u, 3u}) {
      // The same array fills every position. Its type does not matter here, because the one
      // message expected is about the count.
      std::vector<ZOQ_VPTR> args(n, a->get());
      zoqhost::CallResult r = host.call(name, args);
      EXPECT_FALSE(r.ok);
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_EQ(r.messages[0].name, "ZOQ_M_ARGCOUNT");
      EXPECT_NE(r.messages[0].text.find("takes 2"), std::string::npos)
          << r.messages[0].text;
    }
  }
}

// The module's messages, by their codes, as the host shows them.
TEST(LoadTest, MessageBlockTexts) {
  zoqhost::Host host;
  ASSERT_TRUE(host.load_module(ZOQ_GIF_MODULE).ok);
  // The single byte 0x0C is the code size that opens the image data. A size of 12 would put the
  // clear code at 4096, which needs 13 bits, while GIF codes stop at 12, so the decoder must
  // refuse it.
  const int unit = host.open_memory({0x0C}, zoqhost::UnitMode::Read);
  zoqhost::VarPtr u = host.unit_var(unit);
  zoqhost::VarPtr a = host.array(zoqhost::Type::Byte, {1});
  zoqhost::CallResult r = host.call("DECODE_GIF", {u->get(), a->get()});
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].block, "ZOQ_MBLK_GIF");
  EXPECT_EQ(r.messages[0].name, "ZOQ_M_GIF_BADBITSIZE");
  EXPECT_EQ(r.messages[0].code, -1);
  EXPECT_EQ(r.messages[0].text, "DECODE_GIF: Unusable bit pattern size.");
}

// --- The shared object's dynamic symbols ------------------------------------

struct DynamicSymbols {
  std::set<std::string> defined;  // exported: defined, global or weak
  std::set<std::string> undefined;
  // A vector, so a library listed twice would show in the comparison.
  std::vector<std::string> needed;  // DT_NEEDED libraries
};

// Loads the whole file and lays the ELF structures over the bytes, finding both tables through the
// section headers. On failure it records a non-fatal test failure and returns empty sets, so the
// caller carries on and its own comparisons fail as well.
DynamicSymbols read_dynamic_symbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  DynamicSymbols out;
  // A file that cannot be opened yields no bytes and ends here too, before the header is touched.
  if (file.size() < sizeof(Elf64_Ehdr)) {
    ADD_FAILURE() << "cannot read " << path;
    return out;
  }
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  // The class byte matters because the Elf64 layouts used below would misread a 32-bit object.
  if (std::string(reinterpret_cast<const char*>(eh->e_ident), 4) != "\177ELF" ||
      eh->e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF object";
    return out;
  }
  const auto* sh =
      reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    // The dynamic table is what the loader resolves; the full symbol table, which may also list
    // internal names, is passed over.
    if (sh[i].sh_type == SHT_DYNSYM) {
      // For a symbol table, sh_link is the index of its string table, and st_name is an offset
      // into that.
      const char* names = file.data() + sh[sh[i].sh_link].sh_offset;
      const auto* sym =
          reinterpret_cast<const Elf64_Sym*>(file.data() + sh[i].sh_offset);
      const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
      // Entry 0 is reserved by ELF as a nameless undefined symbol; starting there would put an
      // empty name into undefined.
      for (size_t k = 1; k < n; ++k) {
        const std::string name = names + sym[k].st_name;
        const int bind = ELF64_ST_BIND(sym[k].st_info);
        // Tested before the binding, because imports are global or weak as well: a weak, undefined
        // __gmon_start__ must count as needed, not exported. A defined symbol that is local or
        // hidden lands in neither set.
        if (sym[k].st_shndx == SHN_UNDEF)
          out.undefined.insert(name);
        else if ((bind == STB_GLOBAL || bind == STB_WEAK) &&
                 ELF64_ST_VISIBILITY(sym[k].st_other) == STV_DEFAULT)
          out.defined.insert(name);
      }
    } else if (sh[i].sh_type == SHT_DYNAMIC) {
      // The dynamic section's sh_link also leads to a string table, here for the library names
      // that d_val points at.
      const char* names = file.data() + sh[sh[i].sh_link].sh_offset;
      const auto* dyn =
          reinterpret_cast<const Elf64_Dyn*>(file.data() + sh[i].sh_offset);
      for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Dyn); ++k)
        if (dyn[k].d_tag == DT_NEEDED)
          out.needed.push_back(names + dyn[k].d_un.d_val);
    }
  }
  return out;
}

// Exports must match exactly, while imports are held between two lists: none outside the allowed
// names, and the essential ones present. The exact imports may vary with the compiler, for example
// in which memory functions it calls.
TEST(SharedObjectTest, ExportsOnlyZoqLoadAndNeedsOnlyHostAndLibc) {
  const DynamicSymbols s = read_dynamic_symbols(ZOQ_GIF_MODULE);
  EXPECT_EQ(s.defined, std::set<std::string>{"ZOQ_Load"});
  const std::set<std::string> host_services = {
      "ZOQ_unform_io",          "ZOQ_GetScratch",
      "ZOQ_ImportArray",        "ZOQ_Deltmp",
      "ZOQ_VarEnsureSimple",    "ZOQ_MessageVE_NOTSCALAR",
      "ZOQ_MessageVE_NOTARRAY", "ZOQ_MessageDefineBlock",
      "ZOQ_MessageFromBlock",   "ZOQ_SysRtnAdd"};
  // The C library basics a compiler may call, and the weak hooks of the
  // start-up files.
  const std::set<std::string> libc_basics = {"bzero",
                                             "memset",
                                             "memcpy",
                                             "memmove",
                                             "__cxa_finalize",
                                             "_ITM_deregisterTMCloneTable",
                                             "_ITM_registerTMCloneTable",
                                             "__gmon_start__"};
#ifdef ZOQ_GIF_SANITIZED
  // A constant rather than more conditional blocks, so the checks below are compiled in both
  // builds.
  constexpr bool sanitized = true;
#else
  constexpr bool sanitized = false;
#endif
  auto sanitizer_call = [](const std::string& name) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0;
  };
  // Non-fatal, so one run names every unexpected symbol.
  for (const std::string& name : s.undefined)
    EXPECT_TRUE(host_services.count(name) || libc_basics.count(name) ||
                (sanitized && sanitizer_call(name)))
        << "unexpected undefined symbol " << name;
  // The services the module cannot do without are among them.
  for (const char* name : {"ZOQ_unform_io", "ZOQ_GetScratch", "ZOQ_Deltmp",
                           "ZOQ_MessageFromBlock", "ZOQ_SysRtnAdd"})
    EXPECT_TRUE(s.undefined.count(name)) << name;
  // No C++ runtime, no libgcc: the C library alone.
  if (!sanitized) {
    // Left out for a sanitized build, which may need its runtime's libraries too.
    EXPECT_EQ(s.needed, std::vector<std::string>{"libc.so.6"});
  }
}

}  // namespace
