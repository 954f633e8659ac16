// The host interface and auxiliary library calls that only hosts reach:
// string buffers and luaL_gsub, loading from files, file and process
// results, metatables by name and userdata checks, sub-tables and modules,
// locals of active functions, the allocator swap and the table dump. Each
// case gives the results the reference manual gives (numbers as script
// numbers).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lang/lauxlib.h"
#include "lang/lstate.h"
#include "tests/lang/test_support.h"
#include "tests/temp_folder.h"

namespace {

struct Aux : TestState {
  Aux() {
    // The slice budget is set without naming a state, so one left by another test would still
    // hold. The largest value keeps scripts here from being stopped on the main thread, which
    // cannot yield.
    lua_set_cpu_cycles_slice_max(0x7FFFFFFF);
    lua_cpu_prepare_for_resume();
  }
  // Runs a chunk; its status, with the message in *msg on failure.
  int run(const std::string &src, std::string *msg = nullptr) {
    // A failed load and a failed call both leave their message on top of the stack, so one path
    // below handles both.
    int status = luaL_loadstring(L, src.c_str());
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    // lua_tostring gives null for an error value that is neither string nor number, and a
    // std::string must not be built from null. The text is copied before the stack is cleared.
    if (status != LUA_OK && msg) *msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    // Clears the whole stack, the caller's values included; whatever must outlive a run has to be
    // kept in a global.
    lua_settop(L, 0);
    return status;
  }
  // Converts the script number to a plain integer and leaves the stack as it found it.
  lua_Integer global_int(const char *name) {
    lua_getglobal(L, name);
    lua_Integer v = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return v;
  }
};

struct temp_dir : temp_folder {
  std::string write(const char *name, const std::string &bytes) const {
    std::string p = *this / name;
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps dumped chunks byte for byte.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST(AuxBuffer, GrowsOntoTheStackAndLeavesOneResult) {
  Aux a;
  lua_State *L = a.L;
  // Still being 99 at the end shows that the buffer did not disturb the slots under it.
  lua_pushinteger(L, 99);  // something below the buffer's work
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, "ab");
  luaL_addchar(&b, 'c');
  std::string expected = "abc";
  // Each round adds one digit and four bytes, so the text reaches 3 + 3000 * 5 = 15003 bytes.
  for (int i = 0; i < 3000; i++) {  // well past the 8192 bytes inside the record
    lua_pushinteger(L, i % 10);
    luaL_addvalue(&b);  // a number is added as its text
    // The length is given because the piece holds a zero byte, at which luaL_addstring would stop.
    luaL_addlstring(&b, "xy\0z", 4);
    expected += std::to_string(i % 10) + std::string("xy\0z", 4);
  }
  EXPECT_EQ(lua_gettop(L), 2) << "one block on the stack while the buffer is in use";
  // The room returned does not count as content until luaL_pushresultsize is told how many bytes
  // were filled.
  char *room = luaL_prepbuffsize(&b, 20000);
  std::memset(room, 'q', 20000);
  luaL_pushresultsize(&b, 20000);
  expected += std::string(20000, 'q');
  ASSERT_EQ(lua_gettop(L), 2) << "the block is replaced by the result";
  size_t len;
  // Read with its length, since a plain C string would end at the first zero byte.
  const char *s = lua_tolstring(L, -1, &len);
  EXPECT_EQ(std::string(s, len), expected);
  EXPECT_EQ(lua_tointeger(L, 1), 99);
  lua_settop(L, 0);

  char *first = luaL_buffinitsize(L, &b, 10);
  EXPECT_EQ(first, b.initb) << "small requests stay inside the record";
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(AuxBuffer, Gsub) {
  Aux a;
  // The search text is plain, so "." matches only dots. Matches are taken from the left without
  // overlap: in "aaa" the first two letters become "b" and the last stays, giving "ba". An empty
  // search text changes nothing.
  const struct {
    const char *s, *p, *r, *want;
  } cases[] = {
      {"hello world", "o", "0", "hell0 w0rld"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"a.b.c", ".", "::", "a::b::c"},
      {"xx", "x", "", ""},
  };
  for (const auto &c : cases) {
    // The returned text lives in the one string left on the stack, so it is compared before the
    // stack is cleared.
    EXPECT_STREQ(luaL_gsub(a.L, c.s, c.p, c.r), c.want) << c.s << " / " << c.p;
    EXPECT_EQ(lua_gettop(a.L), 1);
    lua_settop(a.L, 0);
  }
}

TEST(AuxLoad, FilesCommentsBinaryChunksAndFailures) {
  Aux a;
  lua_State *L = a.L;
  temp_dir dir;
  // The loader skips a first line that starts with #, which is not valid script.
  std::string script = dir.write("s.lua", "#!/usr/bin/env kirna\nx = 6 * 7\n");
  ASSERT_EQ(luaL_loadfile(L, script.c_str()), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_EQ(a.global_int("x"), 42);

  std::string bad = dir.write("bad.lua", "#comment\n\nx = = 1\n");
  EXPECT_EQ(luaL_loadfile(L, bad.c_str()), LUA_ERRSYNTAX);
  std::string msg = lua_tostring(L, -1);
  EXPECT_NE(msg.find("bad.lua:3:"), std::string::npos)
      << "the chunk is @name and the skipped line still counts: " << msg;
  lua_settop(L, 0);

  std::string missing = dir / "none.lua";
  EXPECT_EQ(luaL_loadfile(L, missing.c_str()), LUA_ERRFILE);
  EXPECT_EQ(std::string(lua_tostring(L, -1)), "cannot open " + missing + ": " + std::strerror(ENOENT));
  EXPECT_EQ(lua_gettop(L), 1) << "the chunk name is removed";
  lua_settop(L, 0);

  // A precompiled chunk is read back in binary mode; mode "t" refuses it.
  ASSERT_EQ(luaL_loadstring(L, "y = 5"), LUA_OK);
  std::string dumped;
  // The writer may be called many times, so it appends; returning 0 lets the dump go on. A lambda
  // passed as a plain function pointer cannot capture, so the string travels through ud.
  lua_dump(
      L,
      [](lua_State *, const void *p, size_t n, void *ud) {
        static_cast<std::string *>(ud)->append(static_cast<const char *>(p), n);
        return 0;
      },
      &dumped);
  lua_settop(L, 0);
  std::string bin = dir.write("b.out", dumped);
  ASSERT_EQ(luaL_loadfilex(L, bin.c_str(), "b"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_EQ(a.global_int("y"), 5);
  EXPECT_NE(luaL_loadfilex(L, bin.c_str(), "t"), LUA_OK);
  lua_settop(L, 0);
}

TEST(AuxResults, FileAndProcessResults) {
  Aux a;
  lua_State *L = a.L;
  // luaL_fileresult takes the error from errno, so it is set right before the call, where nothing
  // else can change it.
  errno = ENOENT;
  EXPECT_EQ(luaL_fileresult(L, 0, "data.txt"), 3);
  EXPECT_TRUE(lua_isnil(L, 1));
  EXPECT_EQ(std::string(lua_tostring(L, 2)), std::string("data.txt: ") + std::strerror(ENOENT));
  // lua_tonumber returns raw 16.16 bits, hence the shift; lua_tointeger, used further down, gives
  // the whole number.
  EXPECT_EQ(lua_tonumber(L, 3), ENOENT << 16) << "the error number as a script number";
  lua_settop(L, 0);
  errno = EACCES;
  EXPECT_EQ(luaL_fileresult(L, 0, nullptr), 3);
  EXPECT_EQ(std::string(lua_tostring(L, 2)), std::strerror(EACCES));
  lua_settop(L, 0);
  // A nonzero status means success and gives true alone, without message or code.
  EXPECT_EQ(luaL_fileresult(L, 1, "x"), 1);
  EXPECT_EQ(lua_toboolean(L, 1), 1);
  lua_settop(L, 0);

  // The statuses are in the form wait() gives: the exit code sits in the second byte, so 3 << 8 is
  // exit code 3, and a bare signal number in the low bits means killed by that signal.
  const struct {
    int stat;
    bool ok;
    const char *what;
    int code;
  } cases[] = {{0, true, "exit", 0}, {3 << 8, false, "exit", 3}, {SIGKILL, false, "signal", SIGKILL}};
  for (const auto &c : cases) {
    EXPECT_EQ(luaL_execresult(L, c.stat), 3);
    EXPECT_EQ(lua_toboolean(L, 1), c.ok ? 1 : 0) << c.stat;
    EXPECT_EQ(lua_isnil(L, 1), !c.ok);
    EXPECT_STREQ(lua_tostring(L, 2), c.what);
    EXPECT_EQ(lua_tointeger(L, 3), c.code);
    lua_settop(L, 0);
  }
  errno = EPIPE;
  EXPECT_EQ(luaL_execresult(L, -1), 3) << "a failed start reports as a file result";
  EXPECT_EQ(lua_tointeger(L, 3), EPIPE);
  lua_settop(L, 0);
}

int check_point(lua_State *L) {
  // Raises an error unless the argument is a userdata with the "Point" metatable, so true is
  // pushed only on a match.
  luaL_checkudata(L, 1, "Point");
  lua_pushboolean(L, 1);
  return 1;
}

// luaL_requiref calls this with the module name as its argument and takes the returned table as
// the module.
int open_mod(lua_State *L) {
  lua_newtable(L);
  lua_pushstring(L, lua_tostring(L, 1));  // the module's own name
  lua_setfield(L, -2, "name");
  return 1;
}

TEST(AuxMeta, NamedMetatablesUserdataSubtablesAndModules) {
  Aux a;
  lua_State *L = a.L;
  EXPECT_EQ(luaL_newmetatable(L, "Point"), 1);
  EXPECT_EQ(luaL_newmetatable(L, "Point"), 0) << "the second call finds the first table";
  // Both calls push the table, whether it was made or found, so the two can be compared.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);

  // Slot 1 becomes a "Point" userdata, slot 2 an "Other" one and slot 3 a plain table; the checks
  // below use these positions.
  void *p = lua_newuserdata(L, 8);
  luaL_setmetatable(L, "Point");
  lua_newuserdata(L, 8);
  luaL_newmetatable(L, "Other");
  lua_setmetatable(L, -2);
  lua_newtable(L);
  EXPECT_EQ(luaL_testudata(L, 1, "Point"), p);
  EXPECT_EQ(luaL_testudata(L, 2, "Point"), nullptr) << "another type's metatable";
  EXPECT_EQ(luaL_testudata(L, 3, "Point"), nullptr) << "not a userdata";
  EXPECT_EQ(lua_gettop(L), 3) << "testudata leaves the stack as it was";
  // Each call pops the top, so the names go in reverse order. Globals keep the values alive when
  // a.run clears the stack.
  lua_setglobal(L, "t");
  lua_setglobal(L, "other");
  lua_setglobal(L, "point");
  lua_register(L, "check", check_point);
  std::string msg;
  EXPECT_EQ(a.run("ok = check(point)"), LUA_OK);
  EXPECT_EQ(a.run("check(t)", &msg), LUA_ERRRUN);
  EXPECT_NE(msg.find("bad argument #1 to 'check' (Point expected, got table)"), std::string::npos) << msg;

  // Returns 0 when it had to make the table and 1 when it found it, pushing the table both times.
  EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "sub"), 0);
  EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "sub"), 1);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);

  luaL_requiref(L, "mod", open_mod, 1);
  EXPECT_EQ(lua_gettop(L), 1) << "the module is left on the stack";
  // The value left on the stack, the _LOADED entry and the global must all be the same table.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "mod");
  EXPECT_TRUE(lua_rawequal(L, 1, -1));
  lua_getglobal(L, "mod");
  EXPECT_TRUE(lua_rawequal(L, 1, -1));
  lua_getfield(L, 1, "name");
  EXPECT_STREQ(lua_tostring(L, -1), "mod");
  lua_settop(L, 0);
  luaL_requiref(L, "quiet", open_mod, 0);
  lua_getglobal(L, "quiet");
  EXPECT_TRUE(lua_isnil(L, -1)) << "glb 0 sets no global";
  lua_settop(L, 0);
  luaL_checkversion(L);
  EXPECT_EQ(lua_gettop(L), 0);
}

// Reads and changes the locals of the script function that called it.
int poke_locals(lua_State *L) {
  lua_Debug ar;
  // Level 0 is this function itself and level 1 its caller.
  if (!lua_getstack(L, 1, &ar)) return 0;
  std::string names;
  // Positive numbers run through the named locals and then the temporaries. A value is pushed only
  // when a name comes back, so the pop comes after the null test.
  for (int n = 1;; n++) {
    const char *name = lua_getlocal(L, &ar, n);
    if (!name) break;
    names += std::string(names.empty() ? "" : ",") + name;
    lua_pop(L, 1);
  }
  // Negative numbers reach the extra arguments: -1 is the first, here 30, and -2 the second, 40.
  for (int n = -1;; n--) {
    const char *name = lua_getlocal(L, &ar, n);
    if (!name) break;
    names += std::string(",") + name + "=" + std::to_string(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_pushstring(L, names.c_str());
  lua_setglobal(L, "names");
  lua_pushinteger(L, 77);
  // Local 2 of f is b; the script reads it after this call, so result becomes 77 instead of 2.
  const char *set = lua_setlocal(L, &ar, 2);
  lua_pushstring(L, set ? set : "(none)");
  lua_setglobal(L, "set");
  lua_pushinteger(L, 1);
  // No local 40 exists, so null is expected; a name would raise an error and fail the script run.
  if (lua_setlocal(L, &ar, 40) != nullptr) lua_error(L);
  // Locals of this host function itself: its stack slots are temporaries.
  lua_getstack(L, 0, &ar);
  // poke is called without arguments, so a value is pushed to make sure slot 1 exists.
  lua_pushinteger(L, 5);
  const char *own = lua_getlocal(L, &ar, 1);
  lua_pushstring(L, own ? own : "(none)");
  lua_setglobal(L, "own");
  lua_settop(L, 0);
  return 0;
}

TEST(DebugLocals, ReadAndWriteLocalsOfActiveFunctions) {
  Aux a;
  lua_State *L = a.L;
  lua_register(L, "poke", poke_locals);
  // poke() is a plain call, not a tail call, so f is still active at level 1 while its locals are
  // read.
  ASSERT_EQ(a.run("function f(a, b, ...) local c = a + b; poke(); result = b end f(1, 2, 30, 40)"), LUA_OK);
  lua_getglobal(L, "names");
  std::string names = lua_tostring(L, -1);
  lua_pop(L, 1);
  EXPECT_EQ(names.substr(0, 6), "a,b,c,") << names << ": named locals first, then temporaries";
  EXPECT_NE(names.find(",(*vararg)=30,(*vararg)=40"), std::string::npos) << names;
  EXPECT_EQ(a.global_int("result"), 77) << "lua_setlocal changed b";
  lua_getglobal(L, "set");
  EXPECT_STREQ(lua_tostring(L, -1), "b");
  lua_getglobal(L, "own");
  EXPECT_STREQ(lua_tostring(L, -1), "(*temporary)");
  lua_settop(L, 0);

  // The chunk returns g without calling it, which leaves the function itself on the stack.
  ASSERT_EQ(luaL_loadstring(L, "local function g(p, q) end return g"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
  // With a null record the function on top of the stack is examined, and only the parameter's name
  // comes back: nothing is pushed, as the height of 2 below confirms.
  EXPECT_STREQ(lua_getlocal(L, nullptr, 2), "q") << "parameters of a function that is not running";
  EXPECT_EQ(lua_getlocal(L, nullptr, 3), nullptr);
  lua_pushinteger(L, 1);
  EXPECT_EQ(lua_getlocal(L, nullptr, 1), nullptr) << "not a script function";
  EXPECT_EQ(lua_gettop(L), 2);
  lua_settop(L, 0);
}

int alloc_calls = 0;
// Counts the call and passes everything on unchanged, ud included, so memory obtained through the
// earlier allocator can still be resized or freed through this one.
void *counting_realloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  alloc_calls++;
  return counting_alloc(ud, ptr, osize, nsize);
}

TEST(HostState, SetAllocfAndTableDump) {
  Aux a;
  lua_State *L = a.L;
  void *ud = nullptr;
  // The allocator's ud is fetched as well, because it must be handed back with both swaps.
  lua_Alloc old = lua_getallocf(L, &ud);
  lua_setallocf(L, counting_realloc, ud);
  EXPECT_EQ(lua_getallocf(L, nullptr), counting_realloc);
  lua_createtable(L, 4, 0);
  EXPECT_GT(alloc_calls, 0) << "the new allocator serves the state";
  // Filling indexes 1 and 3 of four slots leaves gaps at 2 and 4. The dump numbers slots from 0,
  // so the filled ones show as el 0 and el 2.
  for (int i : {1, 3}) {
    lua_pushboolean(L, 1);
    lua_rawseti(L, -2, i);
  }
  testing::internal::CaptureStdout();
  print_table_state(L, -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  table el 0: !nill\n  table el 1: -\n  table el 2: !nill\n  table el 3: -\n");
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
  // The earlier allocator goes back in before a, and the state with it, goes out of scope.
  lua_setallocf(L, old, ud);
}

}  // namespace
