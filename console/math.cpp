// Fixed-point arithmetic, shifts, rotates and the random generator.
namespace kirna_math_placeholder { int unused = 0; }
