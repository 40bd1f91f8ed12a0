@ Takes and returns from every kind of fault a Cortex-M0 raises, in thread
@ mode on the main stack. Before each faulting instruction the registers that
@ the frame holds are loaded with known values: r0 the case's number, r1 the
@ address it uses, r2 0x22, r3 0x33, r12 0xCC, lr 0x11, and the flags Z and C
@ set; r7 holds where the handler resumes. The HardFault handler copies the
@ stacked frame, its EXC_RETURN, IPSR and the frame's address into
@ `records` (16 words a case, `count` of them), then returns to r7 with the
@ stacked T bit set (a branch to an even address stacks it clear).
#include "tests/board/images/start.inc"

    vectors nmi, hard_fault
    .rept 12
    .word nmi
    .endr

    .macro fault_case n, address
    ldr r7, =1f
    ldr r1, =\address
    movs r2, #0xCC
    mov r12, r2
    movs r2, #0x11
    mov lr, r2
    movs r2, #0x22
    movs r3, #0x33
    movs r0, #\n
    cmp r0, r0                  @ Z and C set, N and V clear
    .endm

    reset_handler
    fault_case 0, 0
    .global udf_at
udf_at:
    udf #0
1:
    fault_case 1, 0
    .global wide_at
wide_at:
    .short 0xF8D1, 0x0000       @ ldr.w r0, [r1]: Thumb-2 only
1:
    fault_case 2, 0x20000002
    .global unaligned_at
unaligned_at:
    ldr r0, [r1]
1:
    fault_case 3, 0x20000001
    .global unaligned_store_at
unaligned_store_at:
    strh r0, [r1]
1:
    fault_case 4, even_target
    .global even_branch_at
even_branch_at:
    bx r1                       @ bit 0 clear: EPSR.T = 0, the target faults
1:
    fault_case 5, 0x30000000
    .global unmapped_at
unmapped_at:
    ldr r0, [r1]
1:
    fault_case 6, 0x08000000
    .global flash_write_at
flash_write_at:
    str r0, [r1]
1:
    fault_case 7, 0x30000001
    .global fetch_at
fetch_at:
    bx r1                       @ to unmapped memory, Thumb bit set
1:
    fault_case 8, 0
    cpsid i
    .global svc_at
svc_at:
    svc #0                      @ under PRIMASK SVCall cannot preempt
1:
    cpsie i
    .global done
done:
    b done

    .balign 4
    .global even_target
even_target:
    nop

    .thumb_func
hard_fault:
    mov r0, sp                  @ the frame: nothing pushed yet
    mov r1, lr
    push {r4, r5, r6, lr}
    ldr r2, =count
    ldr r3, [r2]
    adds r4, r3, #1
    str r4, [r2]
    lsls r3, r3, #6             @ 64 bytes a record
    ldr r2, =records
    adds r2, r2, r3
    str r1, [r2, #32]           @ EXC_RETURN
    mrs r3, ipsr
    str r3, [r2, #36]
    str r0, [r2, #40]
    ldm r0!, {r3, r4, r5, r6}   @ r0-r3
    stm r2!, {r3, r4, r5, r6}
    ldm r0!, {r3, r4, r5, r6}   @ r12, lr, return address, xPSR
    stm r2!, {r3, r4, r5, r6}
    subs r0, #32
    str r7, [r0, #24]           @ resume after the case
    movs r3, #1
    lsls r3, r3, #24
    orrs r6, r3                 @ T bit
    str r6, [r0, #28]
    pop {r4, r5, r6, pc}        @ EXC_RETURN: back to thread mode

    .thumb_func
nmi:
    b nmi

    .ltorg

    .bss
    .balign 4
    .global count
count:
    .space 4
    .global records
records:
    .space 64 * 9
