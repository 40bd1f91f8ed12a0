// The main loop of the terminal.
#pragma once

#include "ansi.hpp"
#include "ps2.hpp"
#include "serial.hpp"

// One pass of the main loop: at most one serial byte (or one jump-scroll run)
// to the interpreter, then at most one keyboard byte to the keyboard
// controller, then a due blink toggle, always in this order, so that a flood
// on one input can starve neither the other input nor the cursor.
inline void Term_Poll() {
  if (FIFO_ReadAvail(RxBuf)) ANSI_Receive(RxBuf);
  if (FIFO_ReadAvail(PS2_Buf)) PS2_Task();
  if (Cursor.Update) Cursor_Task();
}
