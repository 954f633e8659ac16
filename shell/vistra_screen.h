// The cart browser on screen: setting up the lists and entering, the step of
// each frame (download poll, launch, buttons, scrolling), the keys with the
// search text and its letter wheel, the cart menu and the kiosk exit menu,
// the actions on the selected entry, and the drawing.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "shell/vistra.h"

struct cbitmap;

extern int32_t cart_menu;        // 0 closed, 1 cart page, 4 cart file, 5 options
extern int32_t cart_menu_index;  // selected row
extern int32_t vistra_exit_menu;
extern int32_t vistra_exit_menu_item;
extern int32_t cart_launch_t;  // set when a cart is installed for launching

struct cart_menu_entry {
  int32_t action;
  char label[64];
};
extern cart_menu_entry cart_menu_item[8];
extern int32_t cart_menu_items;

void vistra_init();
void vistra_enter();
void vistra_update();
void vistra_controls();
void vistra_keypress(int32_t key);
int32_t vistra_entering_text();
void vistra_cancel_text_entry();
void move_search_cursor(int32_t delta);
void spin_letter_wheel(int32_t direction);
void initiate_search();
void generate_cart_menu(int32_t page);
void cart_menu_pop();
void draw_cart_menu();
void process_cart_menu_action(int32_t action);
void action_current_vistra_item();
void update_list_y(vistra_list_slot *list);
void print_vistra_exit_message();
// Leaves the browser for the console.
void vistra_leave();
// The browser's picture on the back page.
void vistra_draw(cbitmap *page);
