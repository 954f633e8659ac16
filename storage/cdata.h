// Persistent cart data: the 64 words of a cart-data identifier, kept as text
// in the cart-data folder.
#pragma once

// Writes the running cart's data when it changed since the last save.
void save_cdata();
