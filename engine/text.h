// The built-in fonts and text drawing.
#pragma once

// Builds the two built-in fonts; brel_text_exit destroys them.
int brel_text_init();
int brel_text_exit();
