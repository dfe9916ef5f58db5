// The sysop's commands at the main menu: edit a message (M) and copy a message to the save file
// (C).
#pragma once

void sysop_edit_message();
void sysop_copy_message();
