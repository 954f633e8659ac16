// Holds the library's place until its first real source lands; remove then.
namespace kirna_console_placeholder { int unused = 0; }
