// The framed screens: the title box, the main menu box with the sysop's rows, the editor's
// command box.
#pragma once

void show_title_box();
void show_main_menu_box();
void show_editor_menu_box();
