// The online cart library's client: the one download slot and its worker,
// request addresses, the cache below "bbs/" in the application data, listing
// pictures decoded into browser lists, info files and the update check, and
// the two polls (the browser's, and a running cart's).
//
// Everything the library sends is outside data (see shell/vistra.h). Main
// thread only, except download_worker and the download callbacks (see the
// slot in vistra_bbs.cpp).
#pragma once

#include <cstdint>

#include "shell/vistra.h"

struct cbitmap;
struct cdict;

// The library's server; downloads use the plain address, the thread pages
// the TLS one.
constexpr const char *BBS_BASE = "http://www.kirna.example";
constexpr const char *BBS_TLS_BASE = "https://www.kirna.example";
constexpr const char *BBS_VERSION = "000204";

enum download_kind : int32_t { DOWNLOAD_CART_OR_LIST = 0, DOWNLOAD_INFO = 1 };

// 1 for a library id that may name a cache file: not empty, not "..", and
// without a slash, a backslash or a control character.
int32_t is_valid_lid(const char *lid);
// The cache path of a cart (info 0) or its info file (info 1), folders
// created; "" for an empty or invalid id. A static buffer.
const char *get_bbs_cart_filename_ex(const char *lid, int32_t info);
const char *get_bbs_cart_filename(const char *lid);
const char *get_bbs_cart_filename_nfo(const char *lid);
const char *get_bbs_cart_filename_legacy(int32_t n, int32_t info);
// "" for a lid shorter than 2 characters or an invalid one.
const char *get_bbs_cart_url(const char *base, const char *lid);
const char *strip_lid_version(const char *lid);
char get_platform_char();

// Starts a download unless one is under way (then the request is dropped):
// 0 started, 1 not. The quiet update check is not in the way of a cart or a
// listing: it ends at once, silently (its command ended and reaped, its
// file removed, its result dropped), and the request starts.
int32_t download_file(const char *url, const char *path, int32_t kind);
void download_bbs_cart(const char *lid);
void download_list(const char *short_name, const char *query, int32_t start_index);
// The quiet update check for a cart launched from the cache (state
// DOWNLOAD_CHECKING), made only when the slot is free. It shows nothing: the
// user cannot cancel it, its time-out and its failure say nothing, and only
// a newer version is offered (poll_cart_info_check).
void download_cart_info(const char *lid);
// The download ends now: the slot is free, its worker's result is dropped,
// its command ended and reaped and its file removed (the call waits for the
// worker to do so); message (when not NULL) shown for 1500 ms.
void cancel_download(const char *message);
// Removes the partial download files in the cache whose download no longer
// runs, left by a player that died (at start-up, before any download); the
// files of another player's running downloads stay.
void remove_stale_downloads();
// Shows a status message of the library client for ms and logs it.
void bbs_message(const char *text, int32_t ms);
// The worker's result, taken into pstate.download_state once it is posted.
void collect_download_result();
// The slot's local path and kind (for the polls and the tests).
const char *download_local_path();
int32_t download_kind_of_slot();
// Waits up to ms for the worker to post its result (tests).
bool wait_for_download(int32_t ms);

int32_t download_worker(void *unused);
// The worker's end as callbacks of brel_wget_with_callbacks, for a download
// whose command writes its own file "<target>.<generation>.part": dl_on_load
// once the command has ended, dl_on_error when it could not run. The file
// becomes the target and the slot's result DOWNLOAD_FINISHED when it arrived
// whole, else it is removed and the result is DOWNLOAD_FAILED; a download the
// slot no longer waits for posts nothing and its file is removed. A file of
// another name is left alone. Either runs on the downloader's thread.
void dl_on_load(const char *file);
void dl_on_error(const char *file);
// The update check's poll, once per pass whatever the machine does: a newer
// version sets app.cart_update_available; a failed check says nothing. A
// check still under way after the configured time-out, or once the machine
// has let go of the slot (its program stopped), ends silently as a
// cancelled download does (its command ended and reaped, its file removed).
void poll_cart_info_check();
// The browser's poll of listings and carts.
void update_vistra_download();
// The poll while a running cart waits for a download.
void update_load_download();

// 0 decoded, 1 no picture, 2 not 1024 x 544.
int32_t populate_vistra_list_from_png_file(int32_t list, const char *path, int32_t append);
// The same with a decoded 32-bit picture (NULL for none); the picture is not
// destroyed.
int32_t populate_vistra_list_from_picture(int32_t list, const cbitmap *picture, int32_t append);
// One text row: the green byte of each of 128 pixels, up to the first 0.
const char *get_string_from_rgb(const uint8_t *row);
void save_bbs_cart_label(const vistra_item *entry);
cbitmap *create_label_from_cart_lid(const char *lid);
int32_t check_bbs_file_ok(const char *path);
void set_item_from_nfo(vistra_item *entry, const cdict *info);
void set_running_item_from_nfo(const cdict *info);
int32_t check_cart_update_nfo(const char *path);
void vistra_update_cartridge_to_newer_version();
