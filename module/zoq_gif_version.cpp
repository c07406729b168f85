// zoq_gif_version.cpp - the version this build of the module records.
//
// It lives in a section of its own so that a program can read it from the
// file's bytes: the module exports nothing but ZOQ_Load, and nothing here is
// ever called.
__attribute__((
    used, section(".zoq_gif_version"))) static const char zoq_gif_version[] =
    ZOQ_GIF_VERSION;
