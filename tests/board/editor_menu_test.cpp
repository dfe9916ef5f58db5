/*
 * Compares the editor's menu box byte for byte with what a caller should receive, once as plain
 * ASCII and once with colours and line-drawing characters. Both tests go through one helper that
 * picks the caller's kind, empties the received text and draws the box, so the expected strings
 * hold a single drawing and nothing from before it.
 */
#include "board/editor_menu.h"

#include <gtest/gtest.h>

#include <string>

#include "door/colour_codes.h"
#include "door/door_fixture.h"
#include "door/session.h"

namespace {

const std::string c9 = fg(9);
const std::string c10 = fg(10);
const std::string c11 = fg(11);
const std::string c14 = fg(14);

class EditorMenuTest : public RemoteFixture {
 protected:
  // Reading received() before the call throws away earlier output; without that, the result could
  // start with bytes sent before the box.
  std::string drawn(bool ansi) {
    session.door.ansi = ansi ? 1 : 0;
    received();
    show_editor_menu_box();
    return received();
  }
};

const std::string plain_editor =
    "     /" + std::string(67, '-') + "\\\r\n" +
    "     |  <A>bort Message  <S>ave Message   <C>ontinue       <L>ist Lines  |\r\n" +
    "     |  <R>eplace Text   <I>nsert Lines   <D>elete Lines   <M>essages    |\r\n" + "     \\" +
    std::string(67, '-') + "/\r\n" + std::string(26, ' ') + "You have 30 minutes left\r\n";

TEST_F(EditorMenuTest, PlainCaller) { EXPECT_EQ(drawn(false), plain_editor); }

TEST_F(EditorMenuTest, AnsiCallerIsLeftInColourTen) {
  // Builds one row: each key letter in colour 14, the text around it in 11, the closing border in
  // 9. The "<" of the next item ends the text before it, so the last item has none.
  auto items = [&](const char* const(&keys)[4][2]) {
    std::string row = "     \xBA" + c11 + "  <";
    for (const auto& k : keys) row += c14 + k[0] + c11 + k[1];
    return row + c9 + "\xBA\r\n";
  };
  const char* const first[4][2] = {{"A", ">bort Message  <"},
                                   {"S", ">ave Message   <"},
                                   {"C", ">ontinue       <"},
                                   {"L", ">ist Lines  "}};
  const char* const second[4][2] = {{"R", ">eplace Text   <"},
                                    {"I", ">nsert Lines   <"},
                                    {"D", ">elete Lines   <"},
                                    {"M", ">essages    "}};
  EXPECT_EQ(drawn(true), c9 + "     \xC9" + std::string(67, '\xCD') + "\xBB\r\n" + items(first) +
                             items(second) + "     \xC8" + std::string(67, '\xCD') + "\xBC\r\n" +
                             c10 + std::string(26, ' ') + "You have 30 minutes left\r\n");
  EXPECT_EQ(session.output.current_fg, 10);
}

}  // namespace
