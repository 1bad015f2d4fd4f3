// HYP-mode stub (placeholder entry points).
	.syntax unified
	.arm
	.section .text.hyp, "ax", %progbits

	.global prepare_hyp_mode
	.type prepare_hyp_mode, %function
// prepare_hyp_mode: r4 = CPSR on return; changes only r4, r7 and flags.
prepare_hyp_mode:
	mrs	r4, cpsr
	mov	pc, lr
	.size prepare_hyp_mode, . - prepare_hyp_mode

	.global hvc_set_vector_base
	.type hvc_set_vector_base, %function
hvc_set_vector_base:
	mov	pc, lr
	.size hvc_set_vector_base, . - hvc_set_vector_base

	.global hvc_jump_in_hyp
	.type hvc_jump_in_hyp, %function
hvc_jump_in_hyp:
	mov	pc, lr
	.size hvc_jump_in_hyp, . - hvc_jump_in_hyp

	.balign 32
	.global hyp_trap_vectors
	.type hyp_trap_vectors, %object
hyp_trap_vectors:
	.rept 8
	b	.
	.endr
	.size hyp_trap_vectors, . - hyp_trap_vectors
