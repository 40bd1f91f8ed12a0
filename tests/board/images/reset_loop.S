@ Resets the chip through AIRCR.SYSRESETREQ at once on every boot, for good:
@ the board's reset must cost about what the few cycles of a boot do.
#include "tests/board/images/start.inc"

    vectors hang, hang

    reset_handler
    ldr r1, =0xE000ED0C         @ AIRCR
    ldr r2, =0x05FA0004         @ VECTKEY, SYSRESETREQ
    dsb
    str r2, [r1]
    dsb
waiting:
    b waiting                   @ the reset comes a few cycles after the write

    .thumb_func
hang:
    b hang

    .ltorg
