-- What LuaJIT's ffi delivers where the shapes survey shows a change: float
-- returns and callbacks' float arguments and results. One line per check:
-- PATH, SENT, EXPECTED, ARRIVED (tab-separated bits in hexadecimal, or what
-- went wrong).
--
--     luajit confirm_luajit.lua LIBCONFIRM
local ffi = require("ffi")
ffi.cdef[[
uint32_t float_bits(float x);
float float_of(uint32_t b);
uint32_t float_callback(float (*callback)(float), uint32_t b);
struct confirm_float_double { float a; double b; };
uint32_t float_after_float_double(float a, double b, float c);
uint64_t struct_float_double_b(struct confirm_float_double s);
struct confirm_float1 { float a; };
uint32_t struct_float_a(struct confirm_float1 s);
uint32_t second_float_callback(float (*callback)(float, float), uint32_t b);
]]
local lib = ffi.load(arg[1])

-- A float's bits widened to a double's exactly (a NaN's payload kept, quiet bit untouched).
local function widened(bits)
    local b = ffi.new("uint64_t", ffi.cast("uint32_t", bits))
    return bit.tohex(bit.bor(bit.lshift(bit.rshift(b, 31), 63), bit.lshift(0x7ffULL, 52),
                             bit.lshift(bit.band(b, 0x7fffff), 29)), 16)
end

-- A float's bits after a C function returned it: on 32-bit x86 it travels
-- on the x87 stack, whose load quiets a signalling NaN (the convention's
-- doing, not LuaJIT's).
local function returned(bits)
    return ffi.arch == "x86" and bit.bor(bits, 0x400000) or bits
end

-- The bits of a Lua number, or what kept them from being read.
local function bits_of(x)
    local ok, out = pcall(function()
        local cell = ffi.new("double[1]")
        cell[0] = x
        return bit.tohex(ffi.cast("uint64_t *", cell)[0], 16)
    end)
    return ok and out or ("a value of type " .. type(x) .. " (" .. tostring(out):gsub("^.-:%d+: ", "") .. ")")
end

local function show(path, sent, expected, arrived)
    print(table.concat({path, sent, expected, arrived}, "\t"))
end

-- What f returns, or why it failed (where LuaJIT makes no callback: s390x).
local function tried(f)
    local ok, out = pcall(f)
    return ok and out or (tostring(out):gsub("^.-:%d+: ", ""))
end

for _, sent in ipairs({0x7f800001, 0xffa00000}) do
    local hex = bit.tohex(sent, 8)
    show("float return", hex, widened(returned(sent)), bits_of(lib.float_of(sent)))
    show("callback float argument", hex, widened(sent), tried(function()
        local got
        lib.float_callback(function(x) got = bits_of(x); return 0 end, sent)
        return got
    end))
    -- The callback returns a reference to a float that holds the bits.
    local cell = ffi.new("float[1]")
    ffi.cast("uint32_t *", cell)[0] = sent
    show("callback float result (a float cdata reference)", hex, bit.tohex(returned(sent), 8), tried(function()
        return bit.tohex(lib.float_callback(function() return ffi.cast("float &", cell) end, 0), 8)
    end))
end

-- Ordinary values where a double must be aligned: a float after a float and
-- a double, and a struct's double after a float; a struct of one float,
-- which some conventions pass as that float; a callback's second float.
show("float after a float and a double", "40000000", "40000000",
     bit.tohex(lib.float_after_float_double(1, 1, 2), 8))
show("struct {float, double} by value, its double", "3ff0000000000000", "3ff0000000000000",
     bit.tohex(lib.struct_float_double_b(ffi.new("struct confirm_float_double", 1, 1)), 16))
show("struct {float} by value", "3f800000", "3f800000",
     bit.tohex(lib.struct_float_a(ffi.new("struct confirm_float1", 1)), 8))
show("callback's second float argument", "40000000", "40000000", tried(function()
    return bit.tohex(lib.second_float_callback(function(_, y) return y end, 0x40000000), 8)
end))
