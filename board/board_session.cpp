#include "board/board_session.h"

#include "door/session.h"

BoardSession board_session;

void BoardSession::reset() {
  session.reset();
  *this = BoardSession{};
}
