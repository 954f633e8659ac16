// The script language's host interface: types, constants and the functions
// that the console machine, the runner and the libraries call.
// Numbers are signed 16.16 fixed-point values in 32 bits: an integer n
// crosses the interface as the number n << 16.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define LUA_VERSION_NUM 502
#define LUA_SIGNATURE "\033Lua"
#define LUA_MULTRET (-1)

// Stack limit; the registry pseudo-index lies just beyond it.
#define LUAI_MAXSTACK 1000000
#define LUA_REGISTRYINDEX (-LUAI_MAXSTACK - 1000)
#define lua_upvalueindex(i) (LUA_REGISTRYINDEX - (i))

// Thread status codes.
#define LUA_OK 0
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRGCMM 5
#define LUA_ERRERR 6

// Basic types.
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
#define LUA_NUMTAGS 9

#define LUA_MINSTACK 20

// Registry slots (integer keys).
#define LUA_RIDX_MAINTHREAD 1
#define LUA_RIDX_GLOBALS 2
#define LUA_RIDX_LAST LUA_RIDX_GLOBALS

// lua_pushcclosure with this upvalue count pushes a fast host function.
#define LUA_FASTCFUNCTION_MARK (-3333)

typedef int32_t lua_Number;   // raw 16.16 word
typedef int32_t lua_Integer;  // integer view: the number >> 16
typedef uint32_t lua_Unsigned;

struct lua_State;
typedef int (*lua_CFunction)(lua_State *L);
// A fast host function: called without a call record; reads its `nargs`
// arguments just below the stack top and returns one raw number.
typedef int32_t (*lua_FastCFunction)(lua_State *L);
typedef const char *(*lua_Reader)(lua_State *L, void *ud, size_t *size);
typedef int (*lua_Writer)(lua_State *L, const void *p, size_t size, void *ud);
// Allocator: (user, block or null, old size or the object's type tag for a
// new block, new size); a new size of 0 frees and returns null.
typedef void *(*lua_Alloc)(void *ud, void *ptr, size_t osize, size_t nsize);

// Operators of lua_arith: the numbering of the arithmetic dispatch.
#define LUA_OPADD 0
#define LUA_OPSUB 1
#define LUA_OPMUL 2
#define LUA_OPDIV 3
#define LUA_OPMOD 4
#define LUA_OPPOW 5
#define LUA_OPBAND 6
#define LUA_OPBOR 7
#define LUA_OPBXOR 8
#define LUA_OPSHL 9
#define LUA_OPSHR 10
#define LUA_OPLSHR 11
#define LUA_OPROTL 12
#define LUA_OPROTR 13
#define LUA_OPBNOT 14
#define LUA_OPIDIV 15
#define LUA_OPPEEK 16
#define LUA_OPPEEK2 17
#define LUA_OPPEEK4 18
#define LUA_OPUNM 19

#define LUA_OPEQ 0
#define LUA_OPLT 1
#define LUA_OPLE 2

// Garbage-collector requests.
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
#define LUA_GCSETMAJORINC 8
#define LUA_GCISRUNNING 9
#define LUA_GCGEN 10
#define LUA_GCINC 11

// State manipulation.
lua_State *lua_newstate(lua_Alloc f, void *ud);
void lua_close(lua_State *L);
lua_State *lua_newthread(lua_State *L);
lua_Alloc lua_getallocf(lua_State *L, void **ud);
void lua_setallocf(lua_State *L, lua_Alloc f, void *ud);

// Stack manipulation.
int lua_absindex(lua_State *L, int idx);
int lua_gettop(lua_State *L);
void lua_settop(lua_State *L, int idx);
void lua_pushvalue(lua_State *L, int idx);
void lua_remove(lua_State *L, int idx);
void lua_insert(lua_State *L, int idx);
void lua_replace(lua_State *L, int idx);
void lua_copy(lua_State *L, int from, int to);
int lua_checkstack(lua_State *L, int n);
void lua_xmove(lua_State *from, lua_State *to, int n);

// Access functions.
int lua_isnumber(lua_State *L, int idx);
int lua_isstring(lua_State *L, int idx);
int lua_iscfunction(lua_State *L, int idx);
int lua_isuserdata(lua_State *L, int idx);
int lua_type(lua_State *L, int idx);
const char *lua_typename(lua_State *L, int tp);
lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum);
lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum);
lua_Unsigned lua_tounsignedx(lua_State *L, int idx, int *isnum);
int lua_toboolean(lua_State *L, int idx);
const char *lua_tolstring(lua_State *L, int idx, size_t *len);
size_t lua_rawlen(lua_State *L, int idx);
// Stores in *len the integer part of the length lua_len would push for a
// string or a table without __len, and returns 1; returns 0 for any other
// value (its length needs a metamethod or is an error).
int lua_plainlen(lua_State *L, int idx, int *len);
lua_CFunction lua_tocfunction(lua_State *L, int idx);
void *lua_touserdata(lua_State *L, int idx);
lua_State *lua_tothread(lua_State *L, int idx);
const void *lua_topointer(lua_State *L, int idx);
int lua_rawequal(lua_State *L, int idx1, int idx2);
// The raw number of a bare value slot: a number as it is, a numeric string
// converted, anything else 0. Needs no state; fast host functions use it.
struct TValue;
int32_t lua_tonumber_from_tvalue(const TValue *slot);
// For fast host functions: the argument count of the running call and the
// slot of argument i (0-based: top - nargs + i), read with the accessors.
int32_t lua_nargs(lua_State *L);
const TValue *lua_fastarg(lua_State *L, int i);
int lua_slottype(const TValue *slot);  // basic type of a bare slot

// Push functions.
void lua_pushnil(lua_State *L);
void lua_pushnumber(lua_State *L, lua_Number n);
void lua_pushinteger(lua_State *L, lua_Integer n);
void lua_pushunsigned(lua_State *L, lua_Unsigned n);
const char *lua_pushlstring(lua_State *L, const char *s, size_t l);
const char *lua_pushstring(lua_State *L, const char *s);
const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp);
const char *lua_pushfstring(lua_State *L, const char *fmt, ...);
void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State *L, int b);
void lua_pushlightuserdata(lua_State *L, void *p);
int lua_pushthread(lua_State *L);

// Raw table access (no metamethods).
void lua_rawget(lua_State *L, int idx);
void lua_rawgeti(lua_State *L, int idx, int n);
// Pushes t[i] .. t[e] (i <= e) of the table at idx, read raw; the caller has
// made room for them.
void lua_rawgetrange(lua_State *L, int idx, int i, int e);
void lua_rawset(lua_State *L, int idx);
void lua_rawseti(lua_State *L, int idx, int n);
void lua_createtable(lua_State *L, int narr, int nrec);
int lua_getmetatable(lua_State *L, int objindex);
int lua_setmetatable(lua_State *L, int objindex);

// Get functions (with metamethods).
void lua_getglobal(lua_State *L, const char *var);
void lua_gettable(lua_State *L, int idx);
void lua_getfield(lua_State *L, int idx, const char *k);
void lua_rawgetp(lua_State *L, int idx, const void *p);
void *lua_newuserdata(lua_State *L, size_t sz);
void lua_getuservalue(lua_State *L, int idx);

// Set functions (with metamethods).
void lua_setglobal(lua_State *L, const char *var);
void lua_settable(lua_State *L, int idx);
void lua_setfield(lua_State *L, int idx, const char *k);
void lua_rawsetp(lua_State *L, int idx, const void *p);
void lua_setuservalue(lua_State *L, int idx);

// Comparison and arithmetic.
void lua_arith(lua_State *L, int op);
int lua_compare(lua_State *L, int idx1, int idx2, int op);

// Calls. A call with a continuation k may yield; without one it may not.
void lua_callk(lua_State *L, int nargs, int nresults, int ctx, lua_CFunction k);
#define lua_call(L, n, r) lua_callk(L, (n), (r), 0, nullptr)
int lua_getctx(lua_State *L, int *ctx);
int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k);
#define lua_pcall(L, n, r, f) lua_pcallk(L, (n), (r), (f), 0, nullptr)

// Loading: compiles a chunk and pushes its closure, or pushes the message.
int lua_load(lua_State *L, lua_Reader reader, void *dt, const char *chunkname, const char *mode);
int lua_dump(lua_State *L, lua_Writer writer, void *data);

// Coroutines.
// A host function yields with `return lua_yieldk(...)` (or lua_yield): the call
// may return instead of unwinding, and nothing may run after it.
int lua_yieldk(lua_State *L, int nresults, int ctx, lua_CFunction k);
#define lua_yield(L, n) lua_yieldk(L, (n), 0, nullptr)
int lua_resume(lua_State *L, lua_State *from, int narg);
int lua_status(lua_State *L);
// 1 while the thread is suspended by a superyield (the budget test or a
// forced yield) rather than by an ordinary yield: the per-coroutine state
// that lets a resume wrapper tell the two apart.
int lua_is_superyielded(lua_State *L);
// Status LUA_OK and the base call record again; the stack is left alone.
void lua_reset_call_state_kirna(lua_State *L);

// Garbage collection (LUA_GC* requests).
int lua_gc(lua_State *L, int what, int data);

// Miscellaneous.
int lua_error(lua_State *L);
int lua_next(lua_State *L, int idx);
void lua_concat(lua_State *L, int n);
void lua_len(lua_State *L, int idx);
lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf);
const lua_Number *lua_version(lua_State *L);
const char *lua_getupvalue(lua_State *L, int funcindex, int n);
const char *lua_setupvalue(lua_State *L, int funcindex, int n);
void *lua_upvalueid(lua_State *L, int fidx, int n);
void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2);

// Debug interface. Line fields are plain integers.
#define LUA_IDSIZE 60
struct CallInfo;
struct lua_Debug {
  int event;
  const char *name;
  const char *namewhat;  // "global", "local", "field", "method", "upvalue", "metamethod", ...
  const char *what;      // "Lua", "C", "main"
  const char *source;
  int currentline;
  int linedefined;
  int lastlinedefined;
  unsigned char nups;
  unsigned char nparams;
  char isvararg;
  char istailcall;
  char short_src[LUA_IDSIZE];
  CallInfo *i_ci;  // the call record described
};
int lua_getstack(lua_State *L, int level, lua_Debug *ar);
int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar);
// Local n (from 1) of the active function ar describes, pushed, with its
// name; negative n are the extra arguments of a vararg function. With ar
// NULL: the name of parameter n of the script function on the top. NULL
// (nothing pushed) when there is no such local.
const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n);
// Pops the top into local n; its name, or NULL (the value popped all the same).
const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n);
typedef void (*lua_Hook)(lua_State *L, lua_Debug *ar);
// Hooks are stored and reported but never called.
int lua_sethook(lua_State *L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State *L);
int lua_gethookmask(lua_State *L);
int lua_gethookcount(lua_State *L);

// Debugging aid: prints "  table el %d: %s\n" for each slot of the array
// part of the table at idx, "!nill" for a slot that holds a value, "-" else.
void print_table_state(lua_State *L, int idx);

// CPU budget (plain integers, not script numbers). Read the words freely;
// change them only through the calls below (the machine caches the limit).
extern int32_t cpu_cycles_slice;
extern int32_t cpu_cycles_frame;
extern int32_t cpu_cycles_slice_max;
extern int32_t cpu_superyield;
void lua_cpu_prepare_for_resume();
void lua_cpu_prepare_for_slice();
int lua_get_cpu_superyielded_coresume();
void lua_set_cpu_superyielded_coresume(int v);
int lua_get_cpu_cycles();
void lua_add_cpu_cycles(int n);
void lua_set_cpu_cycles_slice_max(int n);
void lua_reset_cpu_cycles();
void lua_cpu_superyield();
// Refunds: the host function a program calls with a count k to give back
// cycles. While refunds are allowed, k >= -17 adds 2k cycles to the slice;
// else the call does nothing. Refunds are allowed unless the runner says
// otherwise for the program it starts.
int lua_cpu_refund(lua_State *L);
void lua_set_cpu_refund_allowed(int on);
int lua_get_cpu_refund_allowed();
// Counting instruction fetches, for measurements: on (nonzero) or off, from
// zero either way. While on, every fetch takes the budget test's slow path;
// cycles and slice boundaries are as without counting.
void lua_cpu_count_fetches(int on);
int64_t lua_cpu_fetches();

#define lua_tonumber(L, i) lua_tonumberx(L, i, nullptr)
#define lua_tointeger(L, i) lua_tointegerx(L, i, nullptr)
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_tostring(L, i) lua_tolstring(L, (i), nullptr)
#define lua_tounsigned(L, i) lua_tounsignedx(L, i, nullptr)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushglobaltable(L) lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS)
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
