// Persistent cart data. Stand-in until cart data is built: nothing is saved.
#include "storage/cdata.h"

void save_cdata() {}
