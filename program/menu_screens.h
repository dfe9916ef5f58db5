// The program's framed screens: the title box and the main menu box with the sysop's rows.
#pragma once

void show_title_box();
void show_main_menu_box();
