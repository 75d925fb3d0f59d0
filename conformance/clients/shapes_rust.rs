// Makes every call of a quellot shapes list that Rust's extern "C" can
// express, the shapes library loaded at run time with dlopen, and leaves the
// library's lines on standard output. The standard library only.
//
//     rustc --edition 2021 -O -o shapes_rust shapes_rust.rs && ./shapes_rust LIBRARY SHAPES
//
// Each export is called through an extern "C" function pointer of its C
// signature: floats and doubles as f32 and f64 from their bits
// (from_bits), structs as #[repr(C)] structs, callbacks as extern "C"
// functions, variadic calls through a variadic function pointer (Rust
// refuses an f32 there, so a float goes as the f64 that C promotes it to).
// Like the reference host, it makes the variadic calls whose TYPES the
// shapes table lists, each typed at compile time. Rust has no long double,
// complex, _Float16 or __float128: those exports are skipped, one line each
// on standard error, "cannot express: NAME: WHY". Exit status: 0, every call
// it can express made; 2, a malformed list; 3, the library could not be
// loaded; 4, the lines could not be written.
use std::collections::BTreeSet;
use std::ffi::{CStr, CString};
use std::os::raw::{c_char, c_int, c_void};
use std::process::exit;
use std::sync::atomic::{AtomicPtr, Ordering};

extern "C" {
    fn dlopen(filename: *const c_char, flags: c_int) -> *mut c_void;
    fn dlsym(handle: *mut c_void, symbol: *const c_char) -> *mut c_void;
    fn dlerror() -> *const c_char;
    fn fflush(stream: *mut c_void) -> c_int;
}
const RTLD_NOW: c_int = 2;

type F = f32;
type D = f64;

#[repr(C)]
#[derive(Clone, Copy)]
struct F1 { a: F }
#[repr(C)]
#[derive(Clone, Copy)]
struct D1 { a: D }
#[repr(C)]
#[derive(Clone, Copy)]
struct F2 { a: F, b: F }
#[repr(C)]
#[derive(Clone, Copy)]
struct F3 { a: F, b: F, c: F }
#[repr(C)]
#[derive(Clone, Copy)]
struct F4 { a: F, b: F, c: F, d: F }
#[repr(C)]
#[derive(Clone, Copy)]
struct D2 { a: D, b: D }
#[repr(C)]
#[derive(Clone, Copy)]
struct D3 { a: D, b: D, c: D }
#[repr(C)]
#[derive(Clone, Copy)]
struct D4 { a: D, b: D, c: D, d: D }
#[repr(C)]
#[derive(Clone, Copy)]
struct FI { a: F, b: i32 }
#[repr(C)]
#[derive(Clone, Copy)]
struct IF { a: i32, b: F }
#[repr(C)]
#[derive(Clone, Copy)]
struct FD { a: F, b: D }
#[repr(C)]
#[derive(Clone, Copy)]
struct FF2 { a: F, b: F2 }

const MISSING: [(&str, &str); 5] = [
    ("long_double", "Rust has no long double"),
    ("complex_float", "Rust has no complex type"),
    ("complex_double", "Rust has no complex type"),
    ("float16", "Rust has no _Float16 (f16)"),
    ("float128", "Rust has no __float128 (f128)"),
];
// The variadic calls made, as the reference host makes them.
const VARIADIC: [&str; 7] = ["d", "f", "ffff", "idlp", "ddddilpidddd", "dddddddddddd", "ididididfifi"];

// The library, for the callbacks, which take no other argument.
static LIBRARY: AtomicPtr<c_void> = AtomicPtr::new(std::ptr::null_mut());

fn symbol(name: &str) -> *mut c_void {
    let c = CString::new(name).unwrap();
    let found = unsafe { dlsym(LIBRARY.load(Ordering::Relaxed), c.as_ptr()) };
    if found.is_null() {
        eprintln!("{} is not in the shapes library", name);
        exit(3);
    }
    found
}

// Calls the export `name` through a function pointer of the given C type.
macro_rules! call {
    ($name:expr, ($($t:ty),*) -> $r:ty, $($a:expr),*) => {
        unsafe { std::mem::transmute::<*mut c_void, extern "C" fn($($t),*) -> $r>(symbol($name))($($a),*) }
    };
    ($name:expr, ($($t:ty),*), $($a:expr),*) => { call!($name, ($($t),*) -> (), $($a),*) };
}

// The callbacks: each hands its arguments to the export of the same
// arguments and returns its last argument of its result type.
extern "C" fn on_float(a: F) -> F {
    call!("one_float", (F), a);
    a
}
extern "C" fn on_double(a: D) -> D {
    call!("one_double", (D), a);
    a
}
extern "C" fn on_mixed(a: i32, b: D, c: i32, d: F) -> D {
    call!("int32_double_int32_float", (i32, D, i32, F), a, b, c, d);
    b
}
#[allow(clippy::too_many_arguments)]
extern "C" fn on_floats_10(a: F, b: F, c: F, d: F, e: F, f: F, g: F, h: F, i: F, j: F) -> F {
    call!("floats_10", (F, F, F, F, F, F, F, F, F, F), a, b, c, d, e, f, g, h, i, j);
    j
}
extern "C" fn on_struct_float_2(a: F2) -> F2 {
    call!("struct_float_2", (F2), a);
    a
}

// A call's fields, read in order as the values they build.
struct Fields<'a> {
    bits: &'a [u64],
    next: usize,
}

impl Fields<'_> {
    fn take(&mut self) -> u64 {
        self.next += 1;
        self.bits[self.next - 1]
    }
    fn f(&mut self) -> F { F::from_bits(self.take() as u32) }
    fn d(&mut self) -> D { D::from_bits(self.take()) }
    fn i8(&mut self) -> i8 { self.take() as u8 as i8 }
    fn u8(&mut self) -> u8 { self.take() as u8 }
    fn i16(&mut self) -> i16 { self.take() as u16 as i16 }
    fn i32(&mut self) -> i32 { self.take() as u32 as i32 }
    fn i64(&mut self) -> i64 { self.take() as i64 }
    fn u32(&mut self) -> u32 { self.take() as u32 }
    fn u64(&mut self) -> u64 { self.take() }
    fn p(&mut self) -> *const c_void { self.take() as usize as *const c_void }
    // A float among variadic arguments, as C promotes it.
    fn promoted(&mut self) -> D { self.f() as D }
    fn f1(&mut self) -> F1 { F1 { a: self.f() } }
    fn d1(&mut self) -> D1 { D1 { a: self.d() } }
    fn f2(&mut self) -> F2 { F2 { a: self.f(), b: self.f() } }
    fn f3(&mut self) -> F3 { F3 { a: self.f(), b: self.f(), c: self.f() } }
    fn f4(&mut self) -> F4 { F4 { a: self.f(), b: self.f(), c: self.f(), d: self.f() } }
    fn d2(&mut self) -> D2 { D2 { a: self.d(), b: self.d() } }
    fn d3(&mut self) -> D3 { D3 { a: self.d(), b: self.d(), c: self.d() } }
    fn d4(&mut self) -> D4 { D4 { a: self.d(), b: self.d(), c: self.d(), d: self.d() } }
    fn fi(&mut self) -> FI { FI { a: self.f(), b: self.i32() } }
    fn if_(&mut self) -> IF { IF { a: self.i32(), b: self.f() } }
    fn fd(&mut self) -> FD { FD { a: self.f(), b: self.d() } }
    fn ff2(&mut self) -> FF2 { FF2 { a: self.f(), b: self.f2() } }
}

fn repeat(kind: &'static str, n: usize) -> Vec<&'static str> { vec![kind; n] }

// A struct's (or a scalar's) printed fields' kinds, in order.
fn scalars(kind: &'static str) -> Vec<&'static str> {
    match kind {
        "sf" => vec!["f"],
        "sd" => vec!["d"],
        "sff" => repeat("f", 2),
        "sfff" | "sfsff" => repeat("f", 3),
        "sffff" => repeat("f", 4),
        "sdd" => repeat("d", 2),
        "sddd" => repeat("d", 3),
        "sdddd" => repeat("d", 4),
        "sfi" => vec!["f", "i32"],
        "sif" => vec!["i32", "f"],
        "sfd" => vec!["f", "d"],
        _ => vec![kind],
    }
}

const STRUCTS: [(&str, &str); 12] = [
    ("struct_float", "sf"), ("struct_double", "sd"), ("struct_float_2", "sff"), ("struct_float_3", "sfff"),
    ("struct_float_4", "sffff"), ("struct_double_2", "sdd"), ("struct_double_3", "sddd"),
    ("struct_double_4", "sdddd"), ("struct_float_int32", "sfi"), ("struct_int32_float", "sif"),
    ("struct_float_double", "sfd"), ("struct_float_struct_float_2", "sfsff"),
];

// The kinds of an export's fields in a list line, or None for an unknown one.
fn kinds(name: &str) -> Option<Vec<&'static str>> {
    let mut out: Vec<&'static str> = match name {
        "one_float" | "return_float" | "callback_float" => vec!["f"],
        "one_double" | "return_double" | "callback_double" => vec!["d"],
        "floats_10" | "callback_floats_10" => repeat("f", 10),
        "floats_17" => repeat("f", 17),
        "doubles_17" => repeat("d", 17),
        "floats_doubles_17" => [repeat("f", 1), repeat("d", 1)].concat().repeat(8).into_iter().chain(["f"]).collect(),
        "doubles_8_floats_3" => [repeat("d", 8), repeat("f", 3)].concat(),
        "floats_17_int32_3_int64" => [repeat("f", 17), repeat("i32", 3), vec!["i64"]].concat(),
        "int32_double_int32_float" | "callback_int32_double_int32_float" => vec!["i32", "d", "i32", "f"],
        "double_pointer_float_int32" => vec!["d", "p", "f", "i32"],
        "int8_int16_float_int64_double_uint8_float" => vec!["i8", "i16", "f", "i64", "d", "u8", "f"],
        "int32_4_float_double" => [repeat("i32", 4), vec!["f", "d"]].concat(),
        "int64_8_float_double" => [repeat("i64", 8), vec!["f", "d"]].concat(),
        "int32_float_9" => vec!["i32", "f"].repeat(9),
        "struct_float_3_twice" => repeat("f", 6),
        "doubles_8_struct_float_4" => [repeat("d", 8), repeat("f", 4)].concat(),
        "callback_struct_float_2" => repeat("f", 2),
        _ => vec![],
    };
    let plain = name.strip_prefix("return_").unwrap_or(name);
    if let Some((_, kind)) = STRUCTS.iter().find(|(export, _)| *export == plain) {
        out = scalars(kind);
    }
    if out.is_empty() { None } else { Some(out) }
}

fn digits(kind: &str) -> usize {
    match kind {
        "f" | "i32" => 8,
        "i8" | "u8" => 2,
        "i16" => 4,
        _ => 16,
    }
}

struct Call {
    name: String,
    types: CString,
    bits: Vec<u64>,
}

fn parse(line: &str) -> Result<Call, String> {
    let mut fields: Vec<&str> = line.split('\t').collect();
    let name = fields.remove(0).to_string();
    let mut types = String::new();
    let wanted: Option<Vec<&str>> = if name == "variadic" {
        if fields.is_empty() || !VARIADIC.contains(&fields[0]) {
            return Err(format!("variadic takes TYPES, one of {}", VARIADIC.join(" ")));
        }
        types = fields.remove(0).to_string();
        Some(types.chars().map(|c| match c { 'd' => "d", 'f' => "f", 'i' => "i32", 'l' => "i64", _ => "p" }).collect())
    } else if MISSING.iter().any(|(n, _)| *n == name) {
        None
    } else {
        Some(kinds(&name).ok_or_else(|| format!("unknown shape '{}'", name))?)
    };
    if let Some(k) = &wanted {
        if k.len() != fields.len() {
            return Err(format!("{} takes {} fields, not {}", name, k.len(), fields.len()));
        }
    }
    let mut bits = Vec::new();
    for (i, field) in fields.iter().enumerate() {
        let width = wanted.as_ref().map(|k| digits(k[i]));
        if field.is_empty() || !field.bytes().all(|b| b.is_ascii_hexdigit()) || width.map_or(false, |w| field.len() != w) {
            return Err(format!("field '{}' is not {}hexadecimal digits", field,
                               width.map_or(String::new(), |w| format!("{} ", w))));
        }
        bits.push(if width.is_some() { u64::from_str_radix(field, 16).unwrap() } else { 0 });
    }
    Ok(Call { name, types: CString::new(types).unwrap(), bits })
}

// Every call of the list, all checked before any is made. Lines end at LF;
// one CR before it goes first; a line of spaces and tabs only, or whose
// first byte is '#', is a comment.
fn read_calls(path: &str) -> Vec<Call> {
    let text = std::fs::read(path).unwrap_or_else(|error| {
        eprintln!("{}: {}", path, error);
        exit(2)
    });
    let mut calls = Vec::new();
    for (number, mut line) in text.split(|&b| b == b'\n').enumerate() {
        if line.last() == Some(&b'\r') {
            line = &line[..line.len() - 1];
        }
        if line.iter().all(|&b| b == b' ' || b == b'\t') || line[0] == b'#' {
            continue;
        }
        match parse(&String::from_utf8_lossy(line)) {
            Ok(call) => calls.push(call),
            Err(message) => {
                eprintln!("{}:{}: {}", path, number + 1, message);
                exit(2)
            }
        }
    }
    calls
}

fn variadic(types: &CString, r: &mut Fields) {
    type V = unsafe extern "C" fn(*const c_char, ...);
    let v = unsafe { std::mem::transmute::<*mut c_void, V>(symbol("variadic")) };
    let t = types.as_ptr();
    unsafe {
        match types.to_str().unwrap() {
            "d" => v(t, r.d()),
            "f" => v(t, r.promoted()),
            "ffff" => v(t, r.promoted(), r.promoted(), r.promoted(), r.promoted()),
            "idlp" => v(t, r.i32(), r.d(), r.i64(), r.p()),
            "ddddilpidddd" => v(t, r.d(), r.d(), r.d(), r.d(), r.i32(), r.i64(), r.p(), r.i32(), r.d(), r.d(), r.d(),
                                r.d()),
            "dddddddddddd" => v(t, r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(),
                                r.d()),
            _ => v(t, r.i32(), r.d(), r.i32(), r.d(), r.i32(), r.d(), r.i32(), r.d(), r.promoted(), r.i32(),
                   r.promoted(), r.i32()),
        }
    }
}

// return_NAME: the value, returned, is handed to the export of its type.
macro_rules! returned {
    ($name:expr, $echo:expr, $t:ty, ($($b:ty),*), $r:expr) => {{
        let got = call!($name, ($($b),*) -> $t, $({ let x: $b = $r.take() as $b; x }),*);
        call!($echo, ($t), got)
    }};
}

fn make(call: &Call) {
    let r = &mut Fields { bits: &call.bits, next: 0 };
    let name = call.name.as_str();
    match name {
        "one_float" => call!(name, (F), r.f()),
        "one_double" => call!(name, (D), r.d()),
        "floats_10" => call!(name, (F, F, F, F, F, F, F, F, F, F), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(),
                             r.f(), r.f(), r.f()),
        "floats_17" => call!(name, (F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F), r.f(), r.f(), r.f(), r.f(),
                             r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f()),
        "doubles_17" => call!(name, (D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D), r.d(), r.d(), r.d(), r.d(),
                              r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d(), r.d()),
        "floats_doubles_17" => call!(name, (F, D, F, D, F, D, F, D, F, D, F, D, F, D, F, D, F), r.f(), r.d(), r.f(),
                                     r.d(), r.f(), r.d(), r.f(), r.d(), r.f(), r.d(), r.f(), r.d(), r.f(), r.d(), r.f(),
                                     r.d(), r.f()),
        "doubles_8_floats_3" => call!(name, (D, D, D, D, D, D, D, D, F, F, F), r.d(), r.d(), r.d(), r.d(), r.d(),
                                      r.d(), r.d(), r.d(), r.f(), r.f(), r.f()),
        "floats_17_int32_3_int64" => call!(name, (F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, i32, i32, i32,
                                                  i64), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(),
                                           r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.f(), r.i32(), r.i32(),
                                           r.i32(), r.i64()),
        "int32_double_int32_float" => call!(name, (i32, D, i32, F), r.i32(), r.d(), r.i32(), r.f()),
        "double_pointer_float_int32" => call!(name, (D, *const c_void, F, i32), r.d(), r.p(), r.f(), r.i32()),
        "int8_int16_float_int64_double_uint8_float" => call!(name, (i8, i16, F, i64, D, u8, F), r.i8(), r.i16(),
                                                             r.f(), r.i64(), r.d(), r.u8(), r.f()),
        "int32_4_float_double" => call!(name, (i32, i32, i32, i32, F, D), r.i32(), r.i32(), r.i32(), r.i32(), r.f(),
                                        r.d()),
        "int64_8_float_double" => call!(name, (i64, i64, i64, i64, i64, i64, i64, i64, F, D), r.i64(), r.i64(),
                                        r.i64(), r.i64(), r.i64(), r.i64(), r.i64(), r.i64(), r.f(), r.d()),
        "int32_float_9" => call!(name, (i32, F, i32, F, i32, F, i32, F, i32, F, i32, F, i32, F, i32, F, i32, F),
                                 r.i32(), r.f(), r.i32(), r.f(), r.i32(), r.f(), r.i32(), r.f(), r.i32(), r.f(),
                                 r.i32(), r.f(), r.i32(), r.f(), r.i32(), r.f(), r.i32(), r.f()),
        "struct_float" => call!(name, (F1), r.f1()),
        "struct_double" => call!(name, (D1), r.d1()),
        "struct_float_2" => call!(name, (F2), r.f2()),
        "struct_float_3" => call!(name, (F3), r.f3()),
        "struct_float_4" => call!(name, (F4), r.f4()),
        "struct_double_2" => call!(name, (D2), r.d2()),
        "struct_double_3" => call!(name, (D3), r.d3()),
        "struct_double_4" => call!(name, (D4), r.d4()),
        "struct_float_int32" => call!(name, (FI), r.fi()),
        "struct_int32_float" => call!(name, (IF), r.if_()),
        "struct_float_double" => call!(name, (FD), r.fd()),
        "struct_float_struct_float_2" => call!(name, (FF2), r.ff2()),
        "struct_float_3_twice" => call!(name, (F3, F3), r.f3(), r.f3()),
        "doubles_8_struct_float_4" => call!(name, (D, D, D, D, D, D, D, D, F4), r.d(), r.d(), r.d(), r.d(), r.d(),
                                            r.d(), r.d(), r.d(), r.f4()),
        "return_float" => returned!(name, "one_float", F, (u32), r),
        "return_double" => returned!(name, "one_double", D, (u64), r),
        "return_struct_float" => returned!(name, "struct_float", F1, (u32), r),
        "return_struct_double" => returned!(name, "struct_double", D1, (u64), r),
        "return_struct_float_2" => returned!(name, "struct_float_2", F2, (u32, u32), r),
        "return_struct_float_3" => returned!(name, "struct_float_3", F3, (u32, u32, u32), r),
        "return_struct_float_4" => returned!(name, "struct_float_4", F4, (u32, u32, u32, u32), r),
        "return_struct_double_2" => returned!(name, "struct_double_2", D2, (u64, u64), r),
        "return_struct_double_3" => returned!(name, "struct_double_3", D3, (u64, u64, u64), r),
        "return_struct_double_4" => returned!(name, "struct_double_4", D4, (u64, u64, u64, u64), r),
        "return_struct_float_int32" => returned!(name, "struct_float_int32", FI, (u32, i32), r),
        "return_struct_int32_float" => returned!(name, "struct_int32_float", IF, (i32, u32), r),
        "return_struct_float_double" => returned!(name, "struct_float_double", FD, (u32, u64), r),
        "return_struct_float_struct_float_2" => returned!(name, "struct_float_struct_float_2", FF2, (u32, u32, u32),
                                                          r),
        "variadic" => variadic(&call.types, r),
        "callback_float" => call!(name, (extern "C" fn(F) -> F, u32), on_float, r.u32()),
        "callback_double" => call!(name, (extern "C" fn(D) -> D, u64), on_double, r.u64()),
        "callback_int32_double_int32_float" => call!(name, (extern "C" fn(i32, D, i32, F) -> D, i32, u64, i32, u32),
                                                     on_mixed, r.i32(), r.u64(), r.i32(), r.u32()),
        "callback_floats_10" => call!(name, (extern "C" fn(F, F, F, F, F, F, F, F, F, F) -> F, u32, u32, u32, u32,
                                             u32, u32, u32, u32, u32, u32), on_floats_10, r.u32(), r.u32(), r.u32(),
                                      r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32()),
        "callback_struct_float_2" => call!(name, (extern "C" fn(F2) -> F2, u32, u32), on_struct_float_2, r.u32(),
                                           r.u32()),
        _ => unreachable!("{} was checked when the list was read", name),
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 3 {
        eprintln!("usage: shapes_rust LIBRARY SHAPES");
        exit(2);
    }
    let calls = read_calls(&args[2]);
    let path = CString::new(args[1].as_str()).unwrap();
    let library = unsafe { dlopen(path.as_ptr(), RTLD_NOW) };
    if library.is_null() {
        eprintln!("cannot load {}: {:?}", args[1], unsafe { CStr::from_ptr(dlerror()) });
        exit(3);
    }
    LIBRARY.store(library, Ordering::Relaxed);
    let mut said = BTreeSet::new();
    for call in &calls {
        match MISSING.iter().find(|(n, _)| *n == call.name) {
            None => make(call),
            Some((name, why)) => {
                if said.insert(name) {
                    eprintln!("cannot express: {}: {}", name, why);
                }
            }
        }
    }
    // The lines wait in the C runtime's buffer: flush it, as C's exit would.
    if unsafe { fflush(std::ptr::null_mut()) } != 0 {
        eprintln!("the shapes library's lines could not all be written to standard output");
        exit(4);
    }
}
