// Tree vectors and tree-buffer primitives.
#pragma once
// Ends the display of one character only (reports that show one character).
void solo_character_off();
