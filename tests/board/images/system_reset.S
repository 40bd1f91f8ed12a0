@ Asks for a system reset (AIRCR.SYSRESETREQ) until it has booted three
@ times, counting its boots in SRAM, which that reset keeps. Each boot notes
@ GPIOA's MODER and the stack pointer as it finds them, then changes both: the
@ reset must bring them back.
#include "tests/board/images/start.inc"

    vectors hang, hang

    reset_handler
    ldr r1, =0x40021014         @ RCC_AHBENR: GPIOA's clock on
    ldr r2, [r1]
    ldr r3, =0x20000
    orrs r2, r3
    str r2, [r1]
    ldr r1, =boots
    ldr r0, [r1]
    ldr r2, =moder_at_boot
    lsls r3, r0, #2
    ldr r4, =0x48000000         @ GPIOA_MODER
    ldr r5, [r4]
    str r5, [r2, r3]
    adds r5, #1
    str r5, [r4]
    adds r0, #1
    str r0, [r1]
    mov r6, sp
    ldr r2, =sp_at_boot
    str r6, [r2, r3]
    cmp r0, #3
    bge done
    sub sp, #16
    ldr r1, =0xE000ED0C         @ AIRCR
    ldr r2, =0x05FA0004         @ VECTKEY, SYSRESETREQ
    dsb
    str r2, [r1]
    dsb
    .global waiting
waiting:
    b waiting                   @ the reset comes a few cycles after the write
    .global done
done:
    b done

    .thumb_func
hang:
    b hang

    .ltorg

    .bss
    .global boots, moder_at_boot, sp_at_boot
boots:
    .word 0
moder_at_boot:
    .space 12
sp_at_boot:
    .space 12
