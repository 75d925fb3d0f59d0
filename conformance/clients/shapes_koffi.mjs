// Makes every call of a quellot shapes list that Node's koffi can express
// and leaves the shapes library's lines on standard output.
//
//     node shapes_koffi.mjs LIBRARY [SHAPES]
//
// koffi is looked up from the current folder (where `npm install koffi` put
// it). A JavaScript number is a double: a float signalling NaN arrives quiet,
// in a struct field too. A float among variadic arguments is promoted here, as
// C does (koffi passes a "float" there unpromoted). koffi has no long double,
// complex, _Float16 or __float128: those exports are skipped, one line each on
// standard error, "cannot express: NAME: WHY". Exit status: 0, every call it
// can express made; 2, a malformed list (nothing called); 4, the lines could
// not be written.
import {readFileSync} from "node:fs";
import {createRequire} from "node:module";
import {join} from "node:path";

const koffi = createRequire(join(process.cwd(), "client.js"))("koffi");
const [library, list = new URL("../shapes.txt", import.meta.url).pathname] = process.argv.slice(2);

// Each kind of quellot_shapes.h: its C type for koffi, and its fields' kinds.
const SCALARS = {f: "float", d: "double", i8: "int8_t", i16: "int16_t", i32: "int32_t", i64: "int64_t",
                 u8: "uint8_t", p: "const void *"};
const DIGITS = {f: 8, d: 16, i8: 2, i16: 4, i32: 8, i64: 16, u8: 2, p: 16, cf: 8, cd: 16, f16: 4, f128: 32};
const STRUCTS = {sf: ["quellot_float1", ["f"]], sd: ["quellot_double1", ["d"]], sff: ["quellot_float2", ["f", "f"]],
                 sfff: ["quellot_float3", ["f", "f", "f"]], sffff: ["quellot_float4", ["f", "f", "f", "f"]],
                 sdd: ["quellot_double2", ["d", "d"]], sddd: ["quellot_double3", ["d", "d", "d"]],
                 sdddd: ["quellot_double4", ["d", "d", "d", "d"]], sfi: ["quellot_float_int32", ["f", "i32"]],
                 sif: ["quellot_int32_float", ["i32", "f"]], sfd: ["quellot_float_double", ["f", "d"]],
                 sfsff: ["quellot_float_float2", ["f", "sff"]]};
const MISSING = {long_double: "koffi has no long double", complex_float: "koffi has no complex type",
                 complex_double: "koffi has no complex type", float16: "koffi has no _Float16",
                 float128: "koffi has no __float128"};
const VARIADIC = {d: "d", f: "f", i: "i32", l: "i64", p: "p"};
const repeat = (kinds, n) => Array(n).fill(kinds).flat();

const PLAIN = {
    one_float: ["f"], one_double: ["d"], floats_10: repeat("f", 10), floats_17: repeat("f", 17),
    doubles_17: repeat("d", 17), floats_doubles_17: [...repeat(["f", "d"], 8), "f"],
    doubles_8_floats_3: [...repeat("d", 8), ...repeat("f", 3)],
    floats_17_int32_3_int64: [...repeat("f", 17), ...repeat("i32", 3), "i64"],
    int32_double_int32_float: ["i32", "d", "i32", "f"], double_pointer_float_int32: ["d", "p", "f", "i32"],
    int8_int16_float_int64_double_uint8_float: ["i8", "i16", "f", "i64", "d", "u8", "f"],
    int32_4_float_double: [...repeat("i32", 4), "f", "d"], int64_8_float_double: [...repeat("i64", 8), "f", "d"],
    int32_float_9: repeat(["i32", "f"], 9),
    struct_float: ["sf"], struct_double: ["sd"], struct_float_2: ["sff"], struct_float_3: ["sfff"],
    struct_float_4: ["sffff"], struct_double_2: ["sdd"], struct_double_3: ["sddd"], struct_double_4: ["sdddd"],
    struct_float_int32: ["sfi"], struct_int32_float: ["sif"], struct_float_double: ["sfd"],
    struct_float_struct_float_2: ["sfsff"], struct_float_3_twice: ["sfff", "sfff"],
    doubles_8_struct_float_4: [...repeat("d", 8), "sffff"],
    long_double: ["ld"], complex_float: ["cf"], complex_double: ["cd"], float16: ["f16"], float128: ["f128"],
};
const RETURN = {return_float: ["f", "one_float"], return_double: ["d", "one_double"]};
for (const [name, kinds] of Object.entries(PLAIN))
    if (name.startsWith("struct_") && kinds.length === 1) RETURN["return_" + name] = [kinds[0], name];
const CALLBACK = {
    callback_float: ["f", ["f"], "one_float"], callback_double: ["d", ["d"], "one_double"],
    callback_int32_double_int32_float: ["d", ["i32", "d", "i32", "f"], "int32_double_int32_float"],
    callback_floats_10: ["f", repeat("f", 10), "floats_10"], callback_struct_float_2: ["sff", ["sff"], "struct_float_2"],
};

const fieldsOf = (kind) => kind in STRUCTS ? STRUCTS[kind][1].flatMap(fieldsOf) :
    kind === "cf" || kind === "cd" ? [kind, kind] : [kind];
const cType = (kind) => kind in STRUCTS ? STRUCTS[kind][0] : SCALARS[kind];
const BITS = {f: "uint32_t", d: "uint64_t", i32: "int32_t"};
const bitsParameters = (kinds) => kinds.flatMap(fieldsOf).map((s) => BITS[s]);

function parameters(name) {
    if (name in PLAIN) return PLAIN[name].flatMap(fieldsOf);
    if (name in RETURN) return fieldsOf(RETURN[name][0]);
    return CALLBACK[name][1].flatMap(fieldsOf);
}

// A line's fields as {name, types, fields: [[kind, bits as BigInt]]}.
function parse(fields) {
    const name = fields[0];
    let types = null, rest = fields.slice(1), kinds;
    if (name === "variadic") {
        if (!/^[dfilp]{1,12}$/.test(rest[0] ?? "")) throw new Error("variadic takes TYPES, 1 to 12 of the letters dfilp");
        types = rest[0];
        rest = rest.slice(1);
        kinds = [...types].map((letter) => VARIADIC[letter]);
    } else if (name in PLAIN || name in RETURN || name in CALLBACK) {
        kinds = parameters(name);
    } else {
        throw new Error(`unknown shape '${name}'`);
    }
    if (name === "long_double") kinds = rest.map(() => "ld");
    if (rest.length !== kinds.length) throw new Error(`${name} takes ${kinds.length} fields, not ${rest.length}`);
    rest.forEach((field, n) => {
        const digits = DIGITS[kinds[n]];
        if (!/^[0-9a-fA-F]+$/.test(field) || (digits !== undefined && field.length !== digits))
            throw new Error(`field '${field}' is not ${digits} hexadecimal digits`);
    });
    return {name, types, fields: rest.map((field, n) => [kinds[n], BigInt("0x" + field)])};
}

// Every call of the list, all checked before any is made; comments, blank
// lines and line ends as calls.txt's.
function readList(path) {
    const calls = [];
    readFileSync(path).toString("latin1").split("\n").forEach((raw, index) => {
        const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
        if (/^[ \t]*$/.test(line) || line.startsWith("#")) return;
        try {
            calls.push(parse(line.split("\t")));
        } catch (error) {
            console.error(`${path}:${index + 1}: ${error.message}`);
            process.exit(2);
        }
    });
    return calls;
}

// A scalar from its bits: floats and doubles through typed arrays that share
// the bits, int64_t and pointers as BigInt, narrower integers signed.
function scalar(kind, bits) {
    if (kind === "f") return new Float32Array(new Uint32Array([Number(bits)]).buffer)[0];
    if (kind === "d") return new Float64Array(new BigUint64Array([bits]).buffer)[0];
    if (kind === "i64") return BigInt.asIntN(64, bits);
    if (kind === "p") return bits;
    return Number(BigInt.asIntN({i8: 8, i16: 16, i32: 32}[kind] ?? 64, bits));
}

function value(kind, fields) {
    if (!(kind in STRUCTS)) return scalar(...fields.next().value);
    const out = {};
    STRUCTS[kind][1].forEach((member, n) => { out["abcd"[n]] = value(member, fields); });
    return out;
}

// The arguments, in an array that held another value first: V8 keeps an
// array of numbers alone as raw doubles, and a signalling NaN stored there
// arrives quiet; an array that held anything else keeps each number whole.
function values(kinds, fields) {
    const it = fields[Symbol.iterator](), out = [null];
    for (const kind of kinds) out.push(value(kind, it));
    out.shift();
    return out;
}
const integers = (fields) => fields.map(([kind, bits]) =>
    kind === "d" ? bits : kind === "i32" ? Number(BigInt.asIntN(32, bits)) : Number(bits));

let calls;
try {
    calls = readList(list);
} catch (error) {
    console.error(error.message);
    process.exit(2);
}
for (const [kind, [name, members]] of Object.entries(STRUCTS))
    koffi.struct(name, Object.fromEntries(members.map((m, n) => ["abcd"[n], cType(m)])));
const lib = koffi.load(library);
const exports = {};
for (const [name, kinds] of Object.entries(PLAIN))
    if (!(name in MISSING)) exports[name] = lib.func(`void ${name}(${kinds.map(cType).join(", ")})`);
for (const [name, [kind]] of Object.entries(RETURN))
    exports[name] = lib.func(`${cType(kind)} ${name}(${bitsParameters([kind]).join(", ")})`);
exports.variadic = lib.func("void variadic(const char *types, ...)");
const callbacks = {};
for (const [name, [kind, kinds, echo]] of Object.entries(CALLBACK)) {
    const proto = koffi.proto(`${cType(kind)} ${name}_callback(${kinds.map(cType).join(", ")})`);
    exports[name] = lib.func(`void ${name}(${name}_callback *callback, ${bitsParameters(kinds).join(", ")})`);
    const last = kinds.lastIndexOf(kind);
    // It hands its arguments to the echo export and returns its last
    // argument of its result type.
    callbacks[name] = koffi.register((...args) => { exports[echo](...args); return args[last]; },
                                     koffi.pointer(proto));
}

const said = new Set();
for (const {name, types, fields} of calls) {
    if (name in MISSING) {
        if (!said.has(name)) console.error(`cannot express: ${name}: ${MISSING[name]}`);
        said.add(name);
    } else if (name === "variadic") {
        const args = values(fields.map(([kind]) => kind), fields);
        // The float was read into a JavaScript number, a double: C's own
        // promotion, so it is passed as the double it became.
        exports.variadic(types, ...args.flatMap((v, n) => [cType(fields[n][0] === "f" ? "d" : fields[n][0]), v]));
    } else if (name in RETURN) {
        exports[RETURN[name][1]](exports[name](...integers(fields)));
    } else if (name in CALLBACK) {
        exports[name](callbacks[name], ...integers(fields));
    } else {
        exports[name](...values(PLAIN[name], fields));
    }
}
// The lines wait in the C runtime's buffer: flush it through koffi. Under
// Node, C's standard output may be unbuffered, each line written at once and
// fflush left nothing to fail on: on Linux the stream's error flag tells.
const runtime = koffi.load(process.platform === "win32" ? "msvcrt.dll" : "libc.so.6");
let flushed = runtime.func("int fflush(void *stream)")(null) === 0;
if (process.platform !== "win32")
    flushed &&= runtime.func("int ferror(void *stream)")(koffi.decode(runtime.symbol("stdout", "void *"), "void *")) === 0;
if (!flushed) {
    console.error("the shapes library's lines could not all be written to standard output");
    process.exit(4);
}
