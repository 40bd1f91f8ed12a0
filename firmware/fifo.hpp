// Byte FIFO between one interrupt handler and the main loop.
//
// A ring of Size slots behind a three-byte header. One producer writes Head,
// one consumer writes Tail, and the slot at Tail never holds an unread byte, so
// a FIFO of Size N holds N - 1 bytes and needs neither a lock nor masking.
#pragma once

#include <cstdint>

using FIFO_Data_t = uint8_t;
using FIFO_Index_t = uint8_t;

struct FIFO {
  FIFO_Index_t SizeMask;       // Size - 1, fixed when the FIFO is declared
  volatile FIFO_Index_t Head;  // slot most recently written; producer only
  volatile FIFO_Index_t Tail;  // slot most recently read; consumer only
};

// The storage of one FIFO: the header directly followed by its Size slots.
// Declare an instance as `constinit FIFO_DECL<64> RxBuf;`; it converts to the
// FIFO* that every operation takes.
template <unsigned Size>
struct FIFO_DECL {
  static_assert(Size >= 2 && Size <= 256 && (Size & (Size - 1)) == 0, "a FIFO's size is a power of two from 2 to 256");
  FIFO Header{static_cast<FIFO_Index_t>(Size - 1), 0, 0};
  FIFO_Data_t Slots[Size]{};

  operator FIFO*() { return &Header; }
  FIFO* operator->() { return &Header; }
};

// Index arithmetic by mask, never by division.
constexpr FIFO_Index_t FIFO_INC(FIFO_Index_t index, FIFO_Index_t mod1) {
  return static_cast<FIFO_Index_t>((index + 1u) & mod1);
}

// The first data slot, directly behind the header. The slots are accessed as
// volatile so that the compiler keeps the store of a byte ahead of the store
// that publishes it (and the load of a byte behind the load of Head).
inline volatile FIFO_Data_t* FIFO_BUF(FIFO* X) { return reinterpret_cast<volatile FIFO_Data_t*>(X) + sizeof(FIFO); }

void FIFO_Clear(FIFO* Queue);
uint8_t FIFO_WriteAvail(FIFO* Queue);
uint8_t FIFO_Write(FIFO* Queue, FIFO_Data_t data);
uint8_t FIFO_ReadAvail(FIFO* Queue);
uint8_t FIFO_Read(FIFO* Queue, FIFO_Data_t* data);
// For the consumer: 1 and the oldest byte in *data, left in the FIFO; 0 when
// empty, leaving *data untouched.
uint8_t FIFO_Peek(FIFO* Queue, FIFO_Data_t* data);
uint8_t Getc(FIFO* Queue);
