@ Writes a counter for ever into the compare registers of five timers the
@ board does not model, as PWM code writes duty cycles: each written with a
@ new value every time. The run's record of each must stay one line however
@ long it runs.
#include "tests/board/images/start.inc"

    vectors hang, hang

    reset_handler
    ldr r1, =0x40002034         @ TIM14_CCR1
    ldr r2, =0x4000202C         @ TIM14_ARR
    ldr r3, =0x40014434         @ TIM16_CCR1
    ldr r4, =0x40014834         @ TIM17_CCR1
    ldr r5, =0x40012C34         @ TIM1_CCR1
    movs r0, #0
    .global counting
counting:
    str r0, [r1]
    str r0, [r2]
    str r0, [r3]
    str r0, [r4]
    str r0, [r5]
    adds r0, #1
    b counting

    .thumb_func
hang:
    b hang

    .ltorg
