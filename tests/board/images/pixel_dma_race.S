@ Races the pixel DMA with the core's stores. DMA1 channel 3 feeds SPI1 eight
@ bytes from 0x20000100 (a line in small: byte 0 lights the first bit, so
@ that each burst on PA7 shows where it starts); for every delay from 0 to 47
@ cycles after the channel's enable, byte 4 is set back to 0x0F, the channel
@ rearmed and enabled, and byte 4 stored with 0xFF that many cycles later:
@ a byte store, then a halfword store (bytes 4-5), then a word store (bytes
@ 4-7). A store before the channel reads the byte shows on the pin, one after
@ does not; byte 4 is read at the start of frame 1. At 8 MHz on the HSI, no
@ wait states.
#include "tests/board/images/start.inc"

    vectors hang, hang

    .macro trial delay, store
    movs r1, #0
    str r1, [r5, #4]            @ bytes 4-7 as the line has them: 0x0F, 0, 0, 0
    movs r1, #0x0F
    strb r1, [r5, #4]
    str r3, [r4]                @ CCR3: disabled
    str r6, [r4, #4]            @ CNDTR3
    str r5, [r4, #12]           @ CMAR3
    str r7, [r4]                @ CCR3: enabled, the FIFO filled at once
    .rept \delay
    nop
    .endr
    \store r2, [r5, #4]
    bl wait
    .endm

    .macro sweep store
    .set delay, 0
    .rept 48
    trial delay, \store
    .set delay, delay + 1
    .endr
    .endm

    reset_handler
    ldr r0, =0x40021000         @ RCC
    ldr r1, [r0, #0x14]
    ldr r2, =0x00020001         @ AHBENR: GPIOA, DMA
    orrs r1, r2
    str r1, [r0, #0x14]
    ldr r1, [r0, #0x18]
    ldr r2, =0x00001000         @ APB2ENR: SPI1
    orrs r1, r2
    str r1, [r0, #0x18]
    ldr r0, =0x48000000         @ GPIOA
    ldr r1, [r0]
    ldr r2, =0x00008000         @ MODER: PA7 alternate (AF0, SPI1 MOSI)
    orrs r1, r2
    str r1, [r0]
    ldr r0, =0x40013000         @ SPI1
    ldr r1, =0x0304             @ CR1: master, software NSS high
    str r1, [r0]
    ldr r1, =0x0702             @ CR2: 8-bit frames, TXDMAEN
    str r1, [r0, #4]
    ldr r1, =0x0344             @ CR1: SPE
    str r1, [r0]
    ldr r4, =0x40020030         @ CCR3
    ldr r1, =0x4001300C         @ SPI1 DR
    str r1, [r4, #8]            @ CPAR3
    ldr r5, =0x20000100         @ the line
    ldr r1, =0x3C5AA580         @ bytes 0-3
    str r1, [r5]
    movs r6, #8                 @ bytes a line
    ldr r7, =0x3091             @ EN, DIR, MINC, very high priority
    ldr r3, =0x3090
    ldr r2, =0xFFFFFFFF         @ what the racing stores write
    b trials
    .ltorg
trials:
    sweep strb
    sweep strh
    sweep str
    .global done
done:
    b done

@ Longer than a line of eight bytes takes (5 + 8 * 16 cycles).
    .thumb_func
wait:
    movs r1, #60
1:  subs r1, #1
    bne 1b
    bx lr

    .thumb_func
hang:
    b hang

    .ltorg
