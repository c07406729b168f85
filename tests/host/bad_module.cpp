// Modules that fail to load, one per build of this file (see CMakeLists.txt).

#include "zoq_host.h"

#define EXPORT __attribute__((visibility("default")))

#if defined(NO_LOAD_ENTRY)
// Exports something, but not ZOQ_Load.
extern "C" EXPORT int ZOQ_Load_misspelt(void) { return 1; }

#elif defined(LOAD_RETURNS_0)
extern "C" EXPORT int ZOQ_Load(void) { return 0; }

#elif defined(LOAD_RAISES)
static ZOQ_MessageDef msgs[] = {{"ZOQ_M_BAD_LOAD", "%NNot today."}};

extern "C" EXPORT int ZOQ_Load(void) {
  ZOQ_MsgBlock block = ZOQ_MessageDefineBlock("ZOQ_MBLK_BAD", 1, msgs);
  ZOQ_MessageFromBlock(block, 0, ZOQ_MSG_ERROR);
  return 1;
}
#endif
