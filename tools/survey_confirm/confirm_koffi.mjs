// What Node's koffi delivers where the shapes survey shows a change: float
// arguments, NaNs returned and handed to callbacks, variadic doubles, and a
// double that went through a JavaScript array. One line per check: PATH,
// SENT, EXPECTED, ARRIVED (tab-separated bits in hexadecimal).
//
//     node confirm_koffi.mjs LIBCONFIRM      (koffi from the current folder's node_modules)
import {createRequire} from "node:module";
import {join} from "node:path";

const koffi = createRequire(join(process.cwd(), "confirm.js"))("koffi");
const lib = koffi.load(process.argv[2]);
const float1 = koffi.struct("confirm_float1", {a: "float"});
const double1 = koffi.struct("confirm_double1", {a: "double"});
koffi.proto("float float_cb(float)");
koffi.proto("double double_cb(double)");
const f = {
    floatBits: lib.func("uint32_t float_bits(float x)"),
    doubleBits: lib.func("uint64_t double_bits(double x)"),
    floatOf: lib.func("float float_of(uint32_t b)"),
    doubleOf: lib.func("double double_of(uint64_t b)"),
    structFloatOf: lib.func("confirm_float1 struct_float_of(uint32_t b)"),
    structDoubleOf: lib.func("confirm_double1 struct_double_of(uint64_t b)"),
    floatCallback: lib.func("uint32_t float_callback(float_cb *callback, uint32_t b)"),
    doubleCallback: lib.func("uint64_t double_callback(double_cb *callback, uint64_t b)"),
    variadicDouble: lib.func("uint64_t variadic_double(int count, ...)"),
};
void float1, double1;

const view = new DataView(new ArrayBuffer(8));
const numberOf = (bits) => { view.setBigUint64(0, bits); return view.getFloat64(0); };
const bitsOf = (number) => { view.setFloat64(0, number); return view.getBigUint64(0).toString(16).padStart(16, "0"); };
const hex = (value, digits) => BigInt(value).toString(16).padStart(digits, "0");
// A float's bits widened to a double's exactly (a NaN's payload kept, quiet bit untouched).
const widened = (bits) => (bits >> 31n) << 63n | 0x7ffn << 52n | (bits & 0x7fffffn) << 29n;
const show = (path, sent, expected, arrived) => console.log([path, sent, expected, arrived].join("\t"));

const float = 0x7f800001n, double = 0x7ff0000000000001n;
const floatAsNumber = numberOf(widened(float)), doubleAsNumber = numberOf(double);
show(`float argument (a number holding ${hex(widened(float), 16)})`, hex(float, 8), hex(float, 8),
     hex(f.floatBits(floatAsNumber), 8));
show("double argument", hex(double, 16), hex(double, 16), hex(f.doubleBits(doubleAsNumber), 16));
const array = [doubleAsNumber];
show("double argument, read back from a JavaScript array", hex(double, 16), hex(double, 16),
     hex(f.doubleBits(array[0]), 16));
show("double variadic argument", hex(double, 16), hex(double, 16),
     hex(f.variadicDouble(1, "double", doubleAsNumber), 16));
show("float return", hex(float, 8), hex(widened(float), 16), bitsOf(f.floatOf(Number(float))));
show("double return", hex(double, 16), hex(double, 16), bitsOf(f.doubleOf(double)));
show("struct {float} return", hex(float, 8), hex(widened(float), 16), bitsOf(f.structFloatOf(Number(float)).a));
show("struct {double} return", hex(double, 16), hex(double, 16), bitsOf(f.structDoubleOf(double).a));
let got;
f.floatCallback((x) => { got = bitsOf(x); return 0; }, Number(float));
show("callback float argument", hex(float, 8), hex(widened(float), 16), got);
f.doubleCallback((x) => { got = bitsOf(x); return 0; }, double);
show("callback double argument", hex(double, 16), hex(double, 16), got);
show(`callback float result (a number holding ${hex(widened(float), 16)})`, hex(float, 8), hex(float, 8),
     hex(f.floatCallback(() => floatAsNumber, 0), 8));
show("callback double result", hex(double, 16), hex(double, 16),
     hex(f.doubleCallback(() => doubleAsNumber, 0n), 16));
