// What Deno's Deno.dlopen delivers where the shapes survey shows a change:
// float arguments, NaNs returned and handed to callbacks (signalling ones,
// and quiet ones with a payload), and a double that went through a
// JavaScript array. One line per check: PATH, SENT, EXPECTED, ARRIVED
// (tab-separated bits in hexadecimal).
//
//     deno run --allow-ffi confirm_deno.mjs LIBCONFIRM
const lib = Deno.dlopen(Deno.args[0], {
    float_bits: {parameters: ["f32"], result: "u32"},
    double_bits: {parameters: ["f64"], result: "u64"},
    float_of: {parameters: ["u32"], result: "f32"},
    double_of: {parameters: ["u64"], result: "f64"},
    struct_float_of: {parameters: ["u32"], result: {struct: ["f32"]}},
    struct_double_of: {parameters: ["u64"], result: {struct: ["f64"]}},
    float_callback: {parameters: ["function", "u32"], result: "u32"},
    double_callback: {parameters: ["function", "u64"], result: "u64"},
}).symbols;

const view = new DataView(new ArrayBuffer(8));
const numberOf = (bits) => { view.setBigUint64(0, bits); return view.getFloat64(0); };
const bitsOf = (number) => { view.setFloat64(0, number); return view.getBigUint64(0).toString(16).padStart(16, "0"); };
const hex = (value, digits) => BigInt(value).toString(16).padStart(digits, "0");
const bytes = (struct, digits) => hex(digits === 8 ? new DataView(struct.buffer).getUint32(0, true)
                                                   : new DataView(struct.buffer).getBigUint64(0, true), digits);
// A float's bits widened to a double's exactly (a NaN's payload kept, quiet bit untouched).
const widened = (bits) => (bits >> 31n) << 63n | 0x7ffn << 52n | (bits & 0x7fffffn) << 29n;
const show = (path, sent, expected, arrived) => console.log([path, sent, expected, arrived].join("\t"));

const float = 0x7f800001n, double = 0x7ff0000000000001n, quiet = 0x7ff8000000000001n;
show(`float argument (a number holding ${hex(widened(float), 16)})`, hex(float, 8), hex(float, 8),
     hex(lib.float_bits(numberOf(widened(float))), 8));
show("double argument", hex(double, 16), hex(double, 16), hex(lib.double_bits(numberOf(double)), 16));
const array = [numberOf(double)];
show("double argument, read back from a JavaScript array", hex(double, 16), hex(double, 16),
     hex(lib.double_bits(array[0]), 16));
show("float return", hex(float, 8), hex(widened(float), 16), bitsOf(lib.float_of(Number(float))));
show("double return", hex(double, 16), hex(double, 16), bitsOf(lib.double_of(double)));
show("double return, a quiet NaN", hex(quiet, 16), hex(quiet, 16), bitsOf(lib.double_of(quiet)));
show("struct {float} return", hex(float, 8), hex(float, 8), bytes(lib.struct_float_of(Number(float)), 8));
show("struct {double} return", hex(double, 16), hex(double, 16), bytes(lib.struct_double_of(double), 16));
let got;
const floatCallback = (result) => new Deno.UnsafeCallback({parameters: ["f32"], result: "f32"},
                                                          (x) => { got = bitsOf(x); return result; });
const doubleCallback = (result) => new Deno.UnsafeCallback({parameters: ["f64"], result: "f64"},
                                                           (x) => { got = bitsOf(x); return result; });
lib.float_callback(floatCallback(0).pointer, Number(float));
show("callback float argument", hex(float, 8), hex(widened(float), 16), got);
lib.double_callback(doubleCallback(0).pointer, double);
show("callback double argument", hex(double, 16), hex(double, 16), got);
lib.double_callback(doubleCallback(0).pointer, quiet);
show("callback double argument, a quiet NaN", hex(quiet, 16), hex(quiet, 16), got);
show(`callback float result (a number holding ${hex(widened(float), 16)})`, hex(float, 8), hex(float, 8),
     hex(lib.float_callback(floatCallback(numberOf(widened(float))).pointer, 0), 8));
show("callback double result", hex(double, 16), hex(double, 16),
     hex(lib.double_callback(doubleCallback(numberOf(double)).pointer, 0n), 16));
show("callback double result, a quiet NaN", hex(quiet, 16), hex(quiet, 16),
     hex(lib.double_callback(doubleCallback(numberOf(quiet)).pointer, 0n), 16));
