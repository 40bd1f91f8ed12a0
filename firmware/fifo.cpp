#include "fifo.hpp"

#include "stm32f030.hpp"

static_assert(sizeof(FIFO) == 3, "the header is three bytes; the slots follow it directly");

void FIFO_Clear(FIFO* Queue) {
  Queue->Tail = 0;
  Queue->Head = 0;
}

uint8_t FIFO_WriteAvail(FIFO* Queue) { return FIFO_INC(Queue->Head, Queue->SizeMask) != Queue->Tail; }

uint8_t FIFO_Write(FIFO* Queue, FIFO_Data_t data) {
  const FIFO_Index_t next = FIFO_INC(Queue->Head, Queue->SizeMask);
  if (next == Queue->Tail) return 0;
  FIFO_BUF(Queue)[next] = data;
  // Publish only now: a consumer in an interrupt may read Head at any moment.
  Queue->Head = next;
  return 1;
}

uint8_t FIFO_ReadAvail(FIFO* Queue) { return Queue->Head != Queue->Tail; }

uint8_t FIFO_Read(FIFO* Queue, FIFO_Data_t* data) {
  if (Queue->Head == Queue->Tail) return 0;
  const FIFO_Index_t next = FIFO_INC(Queue->Tail, Queue->SizeMask);
  // Releasing the slot before copying it is safe: the producer never writes
  // the slot at Tail.
  Queue->Tail = next;
  *data = FIFO_BUF(Queue)[next];
  return 1;
}

uint8_t FIFO_Peek(FIFO* Queue, FIFO_Data_t* data) {
  if (Queue->Head == Queue->Tail) return 0;
  // The slot behind Tail was stored before Head moved past it, and the
  // producer cannot store into it again until the consumer has moved Tail on.
  *data = FIFO_BUF(Queue)[FIFO_INC(Queue->Tail, Queue->SizeMask)];
  return 1;
}

uint8_t Getc(FIFO* Queue) {
  FIFO_Data_t data;
  while (!FIFO_Read(Queue, &data)) HW_Idle();
  return data;
}
