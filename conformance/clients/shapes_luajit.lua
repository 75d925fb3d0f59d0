-- Makes every call of a quellot shapes list that LuaJIT's ffi can express
-- and leaves the shapes library's lines on standard output.
--
--     luajit shapes_luajit.lua LIBRARY SHAPES
--
-- Every value is cdata built from its bits in memory and passed as a
-- reference to that memory, so a float or double argument keeps its bits.
-- LuaJIT hands a float or double that a function returns, or that a callback
-- receives or returns, over as a Lua number (a double): there a float
-- signalling NaN arrives quiet. Struct returns stay cdata; complex values
-- are passed like structs. A float among
-- variadic arguments is promoted to double as C does. What LuaJIT cannot
-- express, or refuses on this target, is skipped, one line on standard
-- error per export:
--     cannot express: NAME: WHY
-- Exit status: 0, every call it can express made; 2, a malformed list;
-- 4, the lines could not be written.
local ffi = require("ffi")

ffi.cdef[[
struct quellot_float1 { float a; };
struct quellot_double1 { double a; };
struct quellot_float2 { float a, b; };
struct quellot_float3 { float a, b, c; };
struct quellot_float4 { float a, b, c, d; };
struct quellot_double2 { double a, b; };
struct quellot_double3 { double a, b, c; };
struct quellot_double4 { double a, b, c, d; };
struct quellot_float_int32 { float a; int32_t b; };
struct quellot_int32_float { int32_t a; float b; };
struct quellot_float_double { float a; double b; };
struct quellot_float_float2 { float a; struct quellot_float2 b; };
void variadic(const char *types, ...);
int fflush(void *stream);
]]

-- Each kind: its C type, and its printed fields' scalar kinds in memory order.
local C = {
    f = "float", d = "double", i8 = "int8_t", i16 = "int16_t", i32 = "int32_t", i64 = "int64_t",
    u8 = "uint8_t", p = "const void *",
    sf = "struct quellot_float1", sd = "struct quellot_double1", sff = "struct quellot_float2",
    sfff = "struct quellot_float3", sffff = "struct quellot_float4", sdd = "struct quellot_double2",
    sddd = "struct quellot_double3", sdddd = "struct quellot_double4", sfi = "struct quellot_float_int32",
    sif = "struct quellot_int32_float", sfd = "struct quellot_float_double", sfsff = "struct quellot_float_float2",
    cf = "complex float", cd = "complex double",
}
local FIELDS = {
    sf = {"f"}, sd = {"d"}, sff = {"f", "f"}, sfff = {"f", "f", "f"}, sffff = {"f", "f", "f", "f"},
    sdd = {"d", "d"}, sddd = {"d", "d", "d"}, sdddd = {"d", "d", "d", "d"}, sfi = {"f", "i32"},
    sif = {"i32", "f"}, sfd = {"f", "d"}, sfsff = {"f", "f", "f"}, cf = {"f", "f"}, cd = {"d", "d"},
}
-- Each struct's fields by name, in FIELDS' order ("b.a": field a of field b).
local NAMES = {
    sf = {"a"}, sd = {"a"}, sff = {"a", "b"}, sfff = {"a", "b", "c"}, sffff = {"a", "b", "c", "d"},
    sdd = {"a", "b"}, sddd = {"a", "b", "c"}, sdddd = {"a", "b", "c", "d"}, sfi = {"a", "b"},
    sif = {"a", "b"}, sfd = {"a", "b"}, sfsff = {"a", "b.a", "b.b"},
}
-- Each scalar kind's size in bytes, and a pointer's in the list (16 digits).
local SIZE = {f = 4, d = 8, i8 = 1, i16 = 2, i32 = 4, i64 = 8, u8 = 1, p = 8}
-- The integer a return_ or callback_ export takes for each field.
local BITS = {f = "uint32_t", d = "uint64_t", i32 = "int32_t"}

local function rep(kind, n)
    local out = {}
    for i = 1, n do out[i] = kind end
    return out
end

local function concat(...)
    local out = {}
    for _, list in ipairs({...}) do
        for _, kind in ipairs(list) do out[#out + 1] = kind end
    end
    return out
end

local PLAIN = {
    one_float = {"f"}, one_double = {"d"},
    floats_10 = rep("f", 10), floats_17 = rep("f", 17), doubles_17 = rep("d", 17),
    floats_doubles_17 = concat({"f", "d", "f", "d", "f", "d", "f", "d", "f", "d", "f", "d", "f", "d", "f", "d"},
                               {"f"}),
    doubles_8_floats_3 = concat(rep("d", 8), rep("f", 3)),
    floats_17_int32_3_int64 = concat(rep("f", 17), rep("i32", 3), {"i64"}),
    int32_double_int32_float = {"i32", "d", "i32", "f"}, double_pointer_float_int32 = {"d", "p", "f", "i32"},
    int8_int16_float_int64_double_uint8_float = {"i8", "i16", "f", "i64", "d", "u8", "f"},
    int32_4_float_double = concat(rep("i32", 4), {"f", "d"}), int64_8_float_double = concat(rep("i64", 8), {"f", "d"}),
    int32_float_9 = concat({"i32", "f", "i32", "f", "i32", "f", "i32", "f", "i32", "f", "i32", "f", "i32", "f"},
                           {"i32", "f", "i32", "f"}),
    struct_float = {"sf"}, struct_double = {"sd"}, struct_float_2 = {"sff"}, struct_float_3 = {"sfff"},
    struct_float_4 = {"sffff"}, struct_double_2 = {"sdd"}, struct_double_3 = {"sddd"}, struct_double_4 = {"sdddd"},
    struct_float_int32 = {"sfi"}, struct_int32_float = {"sif"}, struct_float_double = {"sfd"},
    struct_float_struct_float_2 = {"sfsff"}, struct_float_3_twice = {"sfff", "sfff"},
    doubles_8_struct_float_4 = concat(rep("d", 8), {"sffff"}),
    complex_float = {"cf"}, complex_double = {"cd"},
}
-- return_NAME: the kind it returns and the export that prints it.
local RETURN = {return_float = {"f", "one_float"}, return_double = {"d", "one_double"}}
for name, kinds in pairs(PLAIN) do
    if name:match("^struct_") and #kinds == 1 then RETURN["return_" .. name] = {kinds[1], name} end
end
-- callback_NAME: the callback's result kind, its parameter kinds, the echo export.
local CALLBACK = {
    callback_float = {"f", {"f"}, "one_float"},
    callback_double = {"d", {"d"}, "one_double"},
    callback_int32_double_int32_float = {"d", {"i32", "d", "i32", "f"}, "int32_double_int32_float"},
    callback_floats_10 = {"f", rep("f", 10), "floats_10"},
    callback_struct_float_2 = {"sff", {"sff"}, "struct_float_2"},
}
local MISSING = {
    long_double = "LuaJIT's ffi calls no function with a long double argument ('NYI: cannot call this C function')",
    float16 = "LuaJIT's ffi has no _Float16",
    float128 = "LuaJIT's ffi has no __float128",
    callback_struct_float_2 = "LuaJIT makes no callback that takes or returns a structure by value ('cannot convert function')",
}

-- Each variadic letter's field kind.
local VARIADIC = {d = "d", f = "f", i = "i32", l = "i64", p = "p"}

local function fields_of(kind)
    return FIELDS[kind] or {kind}
end

local function join(list, f)
    local out = {}
    for i, v in ipairs(list) do out[i] = f(v) end
    return table.concat(out, ", ")
end

local function declare()
    local lines = {}
    for name, kinds in pairs(PLAIN) do
        lines[#lines + 1] = ("void %s(%s);"):format(name, join(kinds, function(k) return C[k] end))
    end
    local function bits(kinds)
        local out = {}
        for _, kind in ipairs(kinds) do
            for _, field in ipairs(fields_of(kind)) do out[#out + 1] = BITS[field] end
        end
        return table.concat(out, ", ")
    end
    for name, r in pairs(RETURN) do
        lines[#lines + 1] = ("%s %s(%s);"):format(C[r[1]], name, bits({r[1]}))
    end
    for name, c in pairs(CALLBACK) do
        if not MISSING[name] then
            lines[#lines + 1] = ("void %s(%s (*)(%s), %s);"):format(name, C[c[1]],
                join(c[2], function(k) return C[k] end), bits(c[2]))
        end
    end
    ffi.cdef(table.concat(lines, "\n"))
end

-- A field's digits as a uint64_t cdata (a Lua number holds only 53 bits).
-- The digits are read as "0x..." rather than with tonumber's base: the JIT
-- leaves a trace to call tonumber with a base, and on mips64el the
-- interpreter it returns to then loads a doubleword at an address 4 bytes
-- off its alignment, which Linux fixes up but qemu-user answers with SIGBUS.
local function integer(digits)
    local high = #digits > 8 and tonumber("0x" .. digits:sub(1, #digits - 8)) or 0
    return ffi.new("uint64_t", high) * 0x100000000ULL + tonumber("0x" .. digits:sub(-8))
end

-- Writes a scalar field's bits at p (little or big end as the machine is).
local function store(p, kind, digits)
    ffi.cast(SIZE[kind] == 8 and "uint64_t *" or SIZE[kind] == 4 and "uint32_t *" or SIZE[kind] == 2
             and "uint16_t *" or "uint8_t *", p)[0] = integer(digits)
end

-- Where the index-th field of the value in cell lies, by LuaJIT's own
-- layout, which is the target's (on i386 a struct's double is 4-aligned,
-- elsewhere 8). A complex value's imaginary part follows its real part.
local function field_address(kind, cell, index)
    local address = ffi.cast("uint8_t *", cell)
    if not NAMES[kind] then return address + (index - 1) * SIZE[FIELDS[kind][1]] end
    local struct = cell[0]
    for name in NAMES[kind][index]:gmatch("[^.]+") do
        address = ffi.cast("uint8_t *", struct) + ffi.offsetof(ffi.typeof(struct), name)
        struct = struct[name]
    end
    return address
end

-- A value of the kind from the next fields' digits: a reference to a
-- one-element array that holds it (keep `keep` alive until the call).
local function value(kind, fields, keep)
    local cell = ffi.new(C[kind] .. "[1]")
    keep[#keep + 1] = cell
    if kind == "p" then
        -- The list gives a pointer 16 digits; it takes the target's pointer size.
        cell[0] = ffi.cast(C.p, integer(table.remove(fields, 1)))
    elseif FIELDS[kind] then
        for i, field in ipairs(FIELDS[kind]) do
            store(field_address(kind, cell, i), field, table.remove(fields, 1))
        end
    else
        store(cell, kind, table.remove(fields, 1))
    end
    return ffi.cast(C[kind] .. " &", cell)
end

local function values(kinds, fields, keep)
    local out = {}
    for i, kind in ipairs(kinds) do out[i] = value(kind, fields, keep) end
    return out
end

-- The fields as a return_ or callback_ export's integers.
local function integers(kinds, fields)
    local out = {}
    for _, kind in ipairs(kinds) do
        for _, field in ipairs(fields_of(kind)) do
            local bits = integer(table.remove(fields, 1))
            out[#out + 1] = ffi.cast(BITS[field], bits)
        end
    end
    return out
end

-- An error's message without the place LuaJIT prefixes.
local function plain(message)
    return (tostring(message):gsub("^[^\n]-:%d+: ", ""))
end

local function make_callbacks(lib)
    local callbacks = {}
    for name, c in pairs(CALLBACK) do
        if not MISSING[name] then
            local result, kinds, echo = c[1], c[2], lib[c[3]]
            local last = 0
            for i, kind in ipairs(kinds) do if kind == result then last = i end end
            local signature = ("%s (*)(%s)"):format(C[result], join(kinds, function(k) return C[k] end))
            -- A value that LuaJIT cannot hand on (a NaN it read as one of
            -- its own tagged values) is written on standard error: the
            -- echo's line is then missing and the callback returns 0.
            -- Where LuaJIT makes no callbacks (s390x: 'too many callbacks'
            -- for the first), the export cannot be expressed.
            local made, callback = pcall(ffi.cast, signature, function(...)
                local echoed, why = pcall(echo, ...)
                local kept, out = pcall(ffi.new, C[result], (select(last, ...)))
                if not (echoed and kept) then
                    io.stderr:write(name, ": the callback could not use its arguments: ", why or out, "\n")
                end
                return kept and out or 0
            end)
            if made then
                callbacks[name] = callback
            else
                MISSING[name] = ("LuaJIT's ffi makes no callback here ('%s')"):format(plain(callback))
            end
        end
    end
    return callbacks
end

-- A variadic call's argument for a letter: a float promoted to double by C's
-- conversion (LuaJIT reads the float cdata into a double), a double read
-- into a Lua number (LuaJIT takes no reference among variadic arguments),
-- integers and pointers as cdata of the type the callee reads.
local function variadic_argument(letter, digits, keep)
    if letter == "f" then
        local cell = ffi.new("float[1]")
        keep[#keep + 1] = cell
        store(cell, "f", digits)
        return ffi.new("double", cell[0])
    elseif letter == "d" then
        local cell = ffi.new("double[1]")
        keep[#keep + 1] = cell
        store(cell, "d", digits)
        return cell[0]
    elseif letter == "i" then
        return ffi.cast("int32_t", integer(digits))
    elseif letter == "l" then
        return ffi.cast("int64_t", integer(digits))
    end
    return ffi.cast("void *", integer(digits))
end

local function parse(line)
    local fields, start = {}, 1
    repeat
        local tab = line:find("\t", start, true)
        fields[#fields + 1] = line:sub(start, (tab or #line + 1) - 1)
        start = tab and tab + 1
    until not tab
    local name = table.remove(fields, 1)
    local types
    if name == "variadic" then types = table.remove(fields, 1) end
    -- The scalar kind of each field, or nil where only hexadecimal digits
    -- are checked (an export LuaJIT cannot express and whose digits vary by
    -- target).
    local kinds
    if name == "variadic" then
        if not (types and #types >= 1 and #types <= 12 and types:match("^[dfilp]+$")) then
            error("variadic takes TYPES, 1 to 12 of the letters dfilp", 0)
        end
        kinds = {}
        for i = 1, #types do kinds[i] = VARIADIC[types:sub(i, i)] end
    elseif PLAIN[name] or RETURN[name] or CALLBACK[name] then
        local of = PLAIN[name] or RETURN[name] and {RETURN[name][1]} or CALLBACK[name][2]
        kinds = {}
        for _, kind in ipairs(of) do
            for _, field in ipairs(fields_of(kind)) do kinds[#kinds + 1] = field end
        end
    elseif not MISSING[name] then
        error("unknown shape '" .. name .. "'", 0)
    end
    if kinds and #fields ~= #kinds then
        error(("%s takes %d fields, not %d"):format(name, #kinds, #fields), 0)
    end
    for i, field in ipairs(fields) do
        local digits = kinds and SIZE[kinds[i]] * 2
        if not field:match("^%x+$") or digits and #field ~= digits then
            error("field '" .. field .. "' is not " .. (digits or "") .. " hexadecimal digits", 0)
        end
    end
    return {name = name, types = types, fields = fields}
end

-- Every call of the list, all checked before any is made; comments, blank
-- lines and line ends as calls.txt's.
local function read_calls(path)
    local file = assert(io.open(path, "rb"))
    local text = file:read("*a")
    file:close()
    local calls, start, number = {}, 1, 0
    while start <= #text + 1 do
        local stop = text:find("\n", start, true) or #text + 1
        local line = text:sub(start, stop - 1):gsub("\r$", "", 1)
        number, start = number + 1, stop + 1
        if not (line:match("^[ \t]*$") or line:sub(1, 1) == "#") then
            local ok, call = pcall(parse, line)
            if not ok then
                io.stderr:write(path, ":", number, ": ", call, "\n")
                os.exit(2)
            end
            calls[#calls + 1] = call
        end
    end
    return calls
end

if #arg ~= 2 then
    io.stderr:write("usage: luajit shapes_luajit.lua LIBRARY SHAPES\n")
    os.exit(2)
end
local calls = read_calls(arg[2])
declare()
local lib = ffi.load(arg[1])
local callbacks = make_callbacks(lib)
local function make(call)
    local name, fields, keep = call.name, call.fields, {}
    if name == "variadic" then
        local args = {}
        for i = 1, #call.types do args[i] = variadic_argument(call.types:sub(i, i), fields[i], keep) end
        lib.variadic(call.types, unpack(args))
    elseif RETURN[name] then
        local kind, echo = RETURN[name][1], RETURN[name][2]
        lib[echo](lib[name](unpack(integers({kind}, fields))))
    elseif CALLBACK[name] then
        lib[name](callbacks[name], unpack(integers(CALLBACK[name][2], fields)))
    else
        lib[name](unpack(values(PLAIN[name], fields, keep)))
    end
end

local said = {}
for _, call in ipairs(calls) do
    local name = call.name
    if not MISSING[name] then
        -- LuaJIT refuses, before calling, a call it cannot make on this
        -- target (on i386 one that takes more than its 32 stack slots:
        -- doubles_17): that export cannot be expressed here.
        local made, why = pcall(make, call)
        if not made then
            if not plain(why):match("^NYI: cannot call this C function") then error(why, 0) end
            MISSING[name] = ("LuaJIT's ffi cannot make this call here ('%s')"):format(plain(why))
        end
    end
    if MISSING[name] and not said[name] then
        said[name] = true
        io.stderr:write("cannot express: ", name, ": ", MISSING[name], "\n")
    end
end
-- The lines wait in the C runtime's buffer: flush it through the ffi.
if ffi.C.fflush(nil) ~= 0 then
    io.stderr:write("the shapes library's lines could not all be written to standard output\n")
    os.exit(4)
end
