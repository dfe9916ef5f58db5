// The editor's command box: its two rows of commands and the minutes left under it.
#pragma once

void show_editor_menu_box();
