// Makes every call of a quellot shapes list that Deno's Deno.dlopen can
// express and leaves the shapes library's lines on standard output.
//
//     deno run --allow-read --allow-ffi shapes_deno.mjs LIBRARY [SHAPES]
//
// Each export is declared with its C signature in Deno's FFI types: floats
// and doubles as "f32" and "f64" (JavaScript numbers, built from their bits
// through typed arrays just before the call), structs as {struct: [...]}
// values whose bytes are the fields' bits, callbacks as
// Deno.UnsafeCallback. A JavaScript number is a double: a float signalling
// NaN arrives quiet. A double kept in a JavaScript array arrives quiet too
// (the engine quiets a NaN stored there), so no number goes through one:
// each argument is built by a function of its own, called in the call's
// argument list, and each callback names its parameters. Deno.dlopen declares fixed parameters only, and has no
// long double, complex, _Float16 or __float128: those exports are skipped,
// one line each on standard error, "cannot express: NAME: WHY". Exit status:
// 0, every call it can express made; 2, a malformed list (nothing called);
// 4, the lines could not be written.
const [library, list = new URL("../shapes.txt", import.meta.url).pathname] = Deno.args;

const DIGITS = {f: 8, d: 16, i8: 2, i16: 4, i32: 8, i64: 16, u8: 2, p: 16};
const TYPES = {f: "f32", d: "f64", i8: "i8", i16: "i16", i32: "i32", i64: "i64", u8: "u8", p: "pointer"};
const STRUCTS = {sf: ["f"], sd: ["d"], sff: ["f", "f"], sfff: ["f", "f", "f"], sffff: ["f", "f", "f", "f"],
                 sdd: ["d", "d"], sddd: ["d", "d", "d"], sdddd: ["d", "d", "d", "d"], sfi: ["f", "i32"],
                 sif: ["i32", "f"], sfd: ["f", "d"], sfsff: ["f", "sff"]};
const MISSING = {variadic: "Deno.dlopen declares fixed parameters only, no variadic call",
                 long_double: "Deno.dlopen has no long double", complex_float: "Deno.dlopen has no complex type",
                 complex_double: "Deno.dlopen has no complex type", float16: "Deno.dlopen has no _Float16",
                 float128: "Deno.dlopen has no __float128"};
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
};
const RETURN = {return_float: ["f", "one_float"], return_double: ["d", "one_double"]};
for (const [name, kinds] of Object.entries(PLAIN))
    if (name.startsWith("struct_") && kinds.length === 1) RETURN["return_" + name] = [kinds[0], name];
const CALLBACK = {
    callback_float: ["f", ["f"], "one_float"], callback_double: ["d", ["d"], "one_double"],
    callback_int32_double_int32_float: ["d", ["i32", "d", "i32", "f"], "int32_double_int32_float"],
    callback_floats_10: ["f", repeat("f", 10), "floats_10"], callback_struct_float_2: ["sff", ["sff"], "struct_float_2"],
};

const fieldsOf = (kind) => kind in STRUCTS ? STRUCTS[kind].flatMap(fieldsOf) : [kind];
const typeOf = (kind) => kind in STRUCTS ? {struct: STRUCTS[kind].map(typeOf)} : TYPES[kind];
const BITS = {f: "u32", d: "u64", i32: "i32"};
const bitsParameters = (kinds) => kinds.flatMap(fieldsOf).map((s) => BITS[s]);

// A struct's C layout: its size, alignment and scalar fields' byte offsets.
function layout(kind) {
    if (!(kind in STRUCTS)) return {size: DIGITS[kind] / 2, align: DIGITS[kind] / 2, fields: [[kind, 0]]};
    let size = 0, align = 1;
    const fields = [];
    for (const member of STRUCTS[kind]) {
        const inner = layout(member);
        size = Math.ceil(size / inner.align) * inner.align;
        fields.push(...inner.fields.map(([k, at]) => [k, size + at]));
        size += inner.size;
        align = Math.max(align, inner.align);
    }
    return {size: Math.ceil(size / align) * align, align, fields};
}

function parameters(name) {
    if (name in PLAIN) return PLAIN[name].flatMap(fieldsOf);
    if (name in RETURN) return fieldsOf(RETURN[name][0]);
    return CALLBACK[name][1].flatMap(fieldsOf);
}

// A line's fields as {name, fields: [[kind, bits as BigInt]]}.
function parse(fields) {
    const name = fields[0];
    let rest = fields.slice(1), kinds;
    if (name === "variadic") {
        if (!/^[dfilp]{1,12}$/.test(rest[0] ?? "")) throw new Error("variadic takes TYPES, 1 to 12 of the letters dfilp");
        kinds = [...rest[0]].map((letter) => ({d: "d", f: "f", i: "i32", l: "i64", p: "p"})[letter]);
        rest = rest.slice(1);
    } else if (name in PLAIN || name in RETURN || name in CALLBACK) {
        kinds = parameters(name);
    } else if (name in MISSING) {
        kinds = rest.map(() => "wide");
    } else {
        throw new Error(`unknown shape '${name}'`);
    }
    if (rest.length !== kinds.length) throw new Error(`${name} takes ${kinds.length} fields, not ${rest.length}`);
    rest.forEach((field, n) => {
        const digits = DIGITS[kinds[n]];
        if (!/^[0-9a-fA-F]+$/.test(field) || (digits !== undefined && field.length !== digits))
            throw new Error(`field '${field}' is not ${digits ?? ""}${digits ? " " : ""}hexadecimal digits`);
    });
    return {name, fields: rest.map((field, n) => [kinds[n], BigInt("0x" + field)])};
}

// Every call of the list, all checked before any is made; comments, blank
// lines and line ends as calls.txt's.
function readList(path) {
    const calls = [];
    new TextDecoder("latin1").decode(Deno.readFileSync(path)).split("\n").forEach((raw, index) => {
        const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
        if (/^[ \t]*$/.test(line) || line.startsWith("#")) return;
        try {
            calls.push(parse(line.split("\t")));
        } catch (error) {
            console.error(`${path}:${index + 1}: ${error.message}`);
            Deno.exit(2);
        }
    });
    return calls;
}

const LITTLE = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// A scalar from its bits: floats and doubles through typed arrays that share
// the bits, int64_t as BigInt, pointers as Deno's pointer objects, narrower
// integers signed.
function scalar(kind, bits) {
    if (kind === "f") return new Float32Array(new Uint32Array([Number(bits)]).buffer)[0];
    if (kind === "d") return new Float64Array(new BigUint64Array([bits]).buffer)[0];
    if (kind === "i64") return BigInt.asIntN(64, bits);
    if (kind === "p") return Deno.UnsafePointer.create(bits);
    if (kind === "u8") return Number(bits);
    return Number(BigInt.asIntN({i8: 8, i16: 16, i32: 32}[kind], bits));
}

// A struct's bytes: each field's bits at its offset.
function struct(kind, it) {
    const {size, fields} = layout(kind);
    const bytes = new Uint8Array(size), view = new DataView(bytes.buffer);
    for (const [field, at] of fields) {
        const bits = it.next().value[1];
        if (field === "d") view.setBigUint64(at, bits, LITTLE);
        else view.setUint32(at, Number(bits), LITTLE);
    }
    return bytes;
}

// The arguments of a call, each as a function that builds it.
function values(kinds, fields) {
    const it = fields[Symbol.iterator]();
    return kinds.map((kind) => {
        if (kind in STRUCTS) {
            const bytes = struct(kind, it);
            return () => bytes;
        }
        const [scalarKind, bits] = it.next().value;
        return () => scalar(scalarKind, bits);
    });
}
const integers = (fields) => fields.map(([kind, bits]) => () =>
    kind === "d" ? bits : kind === "i32" ? Number(BigInt.asIntN(32, bits)) : Number(bits));

// call(n)(f, made): f called with the values that made's n functions build,
// written out as an argument list.
const callers = [];
const names = (n) => Array.from({length: n}, (_, i) => `a${i}`);
function call(n) {
    callers[n] ??= new Function("f", "made", `return f(${names(n).map((a, i) => `made[${i}]()`).join(", ")});`);
    return callers[n];
}
// A callback of n parameters that hands them to echo and returns the last-th.
const callback = (n, last, echo) =>
    new Function("echo", `return (${names(n)}) => { echo(${names(n)}); return a${last}; };`)(echo);

const calls = readList(list);
const symbols = {};
for (const [name, kinds] of Object.entries(PLAIN))
    symbols[name] = {parameters: kinds.map(typeOf), result: "void"};
for (const [name, [kind]] of Object.entries(RETURN))
    symbols[name] = {parameters: bitsParameters([kind]), result: typeOf(kind)};
for (const [name, [, kinds]] of Object.entries(CALLBACK))
    symbols[name] = {parameters: ["function", ...bitsParameters(kinds)], result: "void"};
const lib = Deno.dlopen(library, symbols).symbols;
const callbacks = {};
for (const [name, [kind, kinds, echo]] of Object.entries(CALLBACK)) {
    const last = kinds.lastIndexOf(kind);
    // It hands its arguments to the echo export and returns its last
    // argument of its result type.
    callbacks[name] = new Deno.UnsafeCallback({parameters: kinds.map(typeOf), result: typeOf(kind)},
                                              callback(kinds.length, last, lib[echo]));
}

const said = new Set();
for (const {name, fields} of calls) {
    if (name in MISSING) {
        if (!said.has(name)) console.error(`cannot express: ${name}: ${MISSING[name]}`);
        said.add(name);
    } else if (name in RETURN) {
        lib[RETURN[name][1]](call(fields.length)(lib[name], integers(fields)));
    } else if (name in CALLBACK) {
        const made = [() => callbacks[name].pointer, ...integers(fields)];
        call(made.length)(lib[name], made);
    } else {
        const made = values(PLAIN[name], fields);
        call(made.length)(lib[name], made);
    }
}
// The lines wait in the C runtime's buffer: flush it through Deno.dlopen,
// and ask the stream whether a write failed.
const runtime = Deno.dlopen(Deno.build.os === "windows" ? "msvcrt.dll" : "libc.so.6", {
    fflush: {parameters: ["pointer"], result: "i32"},
    ferror: {parameters: ["pointer"], result: "i32"},
    ...(Deno.build.os === "windows" ? {} : {stdout: {type: "pointer"}}),
}).symbols;
let flushed = runtime.fflush(null) === 0;
// (A static's symbol is its address: the stream is the pointer stored there.)
if (Deno.build.os !== "windows")
    flushed &&= runtime.ferror(new Deno.UnsafePointerView(runtime.stdout).getPointer()) === 0;
if (!flushed) {
    console.error("the shapes library's lines could not all be written to standard output");
    Deno.exit(4);
}
