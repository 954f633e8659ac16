// The script texts that wrap every compiled program: the prelude (the part of
// the console written in the script language itself), the glyph constants
// and local API aliases of line 2, and the epilogues.
//
// Layout is behaviour: line 1 is exactly "-- kirna header" (the chunk is
// named after it, and error reports look for it), the rest of the prelude and
// line 2's definitions hold no line break, so a program's first line is line 3
// of the compiled text. The epilogue's statements start after the program's
// last line.
#include "console/run.h"
#include "lang/lualib.h"

// The prelude keeps private copies of the system functions, builds the
// library functions of the console on them, then removes the system names
// (run_program registers them again before the next compile).
//
// coresume: a coroutine stopped by a superyield (its slice's budget spent,
// or flip inside it) comes back from the language's resume with no values;
// the wrapper resumes it again in the next slice until it yields on its own
// or ends. Whether a coroutine is stopped that way is asked of the coroutine
// itself (__yielded_to_escape_slice with the coroutine), so the values of an
// ordinary yield are never dropped when a slice happens to end just after it,
// and nested coroutines each keep their own state.
const char program_prelude[] =
    "-- kirna header\n"
    "do "
    "local _refund_cpu_=__refund_cpu__ local _pairs=__pairs__ local _ipairs=__ipairs__ "
    "local _type=__type local _tostr=__tostr local _stop=__stop local _print=__print "
    "local _printh=__printh local _tostring=__tostring__ local _load=__load local _stat=stat "
    "local _extcmd=__extcmd local __menuitem=_menuitem "
    "local _yielded_to_escape_slice=__yielded_to_escape_slice local _coresume=__coresume "
    "local _select=__select local _superyield=__superyield local _mid=mid "
    "local _last_menuitem_index=0 local _last_menuitem_callback=function() end "
    "local function _empty() end "
    "_pausemenu=_pausemenu or {} "
    "function menuitem(index,label,callback) "
    "if index==nil then index=_last_menuitem_index end "
    "if callback==nil then callback=_last_menuitem_callback end "
    "if _type(index)~=\"number\" then stop(\"bad menuitem index\") return end "
    "if index<1 or index>5 then return end "
    "_pausemenu[index]={label=label,callback=callback} __menuitem(index,label) "
    "end "
    "function pairs(list) if list==nil then return _empty end return _pairs(list) end "
    "function ipairs(list) if list==nil then return _empty end return _ipairs(list) end " KIRNA_ALL_SOURCE
    "function foreach(list,f) for v in all(list) do f(v) end end "
    "local function _tostr_any(...) "
    "local count=_select(\"#\",...) "
    "if count>=3 then return _tostr(...) end "
    "local a=... local t=_type(a) "
    "if (t==\"table\" and getmetatable(a)~=nil) or (count>=2 and (t==\"table\" or t==\"function\")) "
    "then return _tostring(a) end "
    "return _tostr(...) "
    "end "
    "tostr=_tostr_any "
    /* stop, print and printh turn their first argument into text with the
       global tostr, so a cart's own tostr reaches them too. */
    "function stop(...) if _select(\"#\",...)==0 then return _stop() end "
    "return _stop(tostr((...)),_select(2,...)) end "
    "function print(...) if _select(\"#\",...)==0 then return _print() end "
    "return _print(tostr((...)),_select(2,...)) end "
    "function printh(...) if _select(\"#\",...)==0 then return _printh() end "
    "return _printh(tostr((...)),_select(2,...)) end "
    "function load(...) "
    "local res=_load(...) flip() local r=_stat(107) "
    "if r>0 then return true end "
    "if r==-1 then return false,\"could not find cart\" end "
    "if r==-2 then return false,\"could not fetch cart\" end "
    "if r==-3 then return false,\"could not connect to bbs\" end "
    "if r<0 or res==nil then return false,\"access denied\" end "
    "return res "
    "end "
    "function extcmd(cmd,...) local res=_extcmd(cmd,...) "
    "if cmd==\"go_back\" or cmd==\"breadcrumb\" then flip() end return res end "
    "function coresume(co,...) "
    "_yielded_to_escape_slice(0) "
    "local ok,v=_coresume(co,...) "
    "while _yielded_to_escape_slice(co) do _yielded_to_escape_slice(0) ok,v=_coresume(co,...) end "
    "_yielded_to_escape_slice(0) "
    "return ok,v "
    "end "
    /* flip: pause-menu callbacks run here, on the cart's thread; a callback
       that returns true (or an item changed with left or right) keeps the
       menu open for another frame, through the global extcmd. */
    "function flip() "
    "local keep "
    "repeat "
    "keep=false "
    "for i=1,5 do "
    "local val=_get_menu_item_selected(i) "
    "if val~=nil then "
    "local item=_pausemenu[i] local cb=item and item.callback "
    "_last_menuitem_index=i _last_menuitem_callback=cb "
    "local k=false if _type(cb)==\"function\" then k=cb(val) end "
    "if (val&3)>0 then k=true end "
    "if k then keep=true end "
    "end "
    "end "
    "if keep then extcmd(\"pause\",1) _superyield() end "
    "until not keep "
    "__flip() "
    "end "
    "end "
    "__refund_cpu__=nil __ipairs__=nil __pairs__=nil __tostr=nil __stop=nil __print=nil "
    "__printh=nil __load=nil __extcmd=nil __tostring__=nil __yielded_to_escape_slice=nil "
    "__coresume=nil __select=nil __superyield=nil ";

// Glyphs 0x80-0x99 name themselves: the six button numbers and twenty fill
// patterns (a fraction of .5 sets a pattern's transparency bit). A cart's own
// assignment to such a name wins.
const char program_glyph_line[] =
    "\x80=\x80 or 0.5 \x81=\x81 or 23130.5 \x82=\x82 or 20767.5 \x83=\x83 or 3 "
    "\x84=\x84 or 32125.5 \x85=\x85 or -18402.5 \x86=\x86 or -1632.5 \x87=\x87 or 20927.5 "
    "\x88=\x88 or -19008.5 \x89=\x89 or -26208.5 \x8a=\x8a or -20192.5 \x8b=\x8b or 0 "
    "\x8c=\x8c or -24351.5 \x8d=\x8d or -25792.5 \x8e=\x8e or 4 \x8f=\x8f or -20032.5 "
    "\x90=\x90 or -2560.5 \x91=\x91 or 1 \x92=\x92 or -20128.5 \x93=\x93 or 6943.5 "
    "\x94=\x94 or 2 \x95=\x95 or -2624.5 \x96=\x96 or 31455.5 \x97=\x97 or 5 "
    "\x98=\x98 or 3855.5 \x99=\x99 or 21845.5 ;";

// Locals of the compiled chunk that copy API globals once, so the program's
// calls skip the global lookup ("rand" is no global: its local is nil).
#define KIRNA_LOCAL_API_1                                                                              \
  "time,sub,chr,ord,tostr,tonum,add,del,deli,clip,color,pal,palt,fillp,pget,pset,sget,sset,fget,fset," \
  "circ,circfill,rect,rectfill,oval,ovalfill,line,spr,sspr"
#define KIRNA_LOCAL_API_2                                                                               \
  "mget,mset,tline,peek,poke,peek2,poke2,peek4,poke4,memcpy,memset,max,min,mid,flr,ceil,cos,sin,atan2," \
  "rand,srand,band,bor,bxor,bnot,shl,shr,lshr,rotl,rotr"
const char program_local_api_line[] =
    "local " KIRNA_LOCAL_API_1 "=" KIRNA_LOCAL_API_1 " local " KIRNA_LOCAL_API_2 "=" KIRNA_LOCAL_API_2 "; ";

// Calls _init, then the cart's own _mainloop, or one built from _update,
// _update60 and _draw. The frame rate in effect (stat(7)) may drop below the
// cart's: then each drawn frame runs the update for every frame it stands for.
const char mainloop_epilogue[] =
    "\n_end_of_program=1\n"
    "if _init~=nil then _init() end\n"
    "_set_mainloop_exists(0) if _mainloop~=nil then _set_mainloop_exists(1) end\n"
    "if _update60~=nil then _set_fps(60) _update=nil else _set_fps(30) end\n"
    "if _mainloop==nil and (_draw~=nil or _update~=nil or _update60~=nil) then\n"
    " _set_mainloop_exists(2)\n"
    " _mainloop=function()\n"
    "  while true do\n"
    "   if _update60~=nil then _update_buttons(1) else _update_buttons(2) end\n"
    "   _startframe()\n"
    "   local rate=stat(7)\n"
    "   if rate==60 then _mark_cpu(0) if _update60~=nil then _update60() end\n"
    "   elseif rate==30 and _update60~=nil then _update60() _update_buttons(1) _mark_cpu(0) _update60()\n"
    "   elseif rate==30 and _update~=nil then _mark_cpu(0) _update()\n"
    "   elseif rate==15 and _update~=nil then _update() _update_buttons(2) _mark_cpu(0) _update()\n"
    "   end\n"
    "   _mark_cpu(1)\n"
    "   if _draw~=nil then\n"
    "    local di,res=0,true\n"
    "    while di<stat(11) and res do res=_map_display(di) if res then res=_draw() end di=di+1 end\n"
    "    _map_display(0)\n"
    "   end\n"
    "   _mark_cpu(2) _update_framerate() flip()\n"
    "  end\n"
    " end\n"
    "end\n"
    "if _mainloop~=nil then _mainloop() end\n";

const char command_epilogue[] = "\n _end_of_program = 1 \n";
