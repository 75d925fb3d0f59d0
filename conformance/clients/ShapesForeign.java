// Makes every call of a quellot shapes list that Java's own foreign-function
// API (the jdk.incubator.foreign module of JDK 17) can express and leaves
// the shapes library's lines on standard output.
//
//     java --add-modules jdk.incubator.foreign --enable-native-access=ALL-UNNAMED \
//         ShapesForeign.java LIBRARY SHAPES
//
// Each export gets a downcall handle from its C signature: floats and doubles
// as Java's float and double (Float.intBitsToFloat, Double.longBitsToDouble),
// structs as memory segments of a C struct layout whose fields are written
// as their bits, a callback as an upcall stub. A float among variadic
// arguments is promoted to double as C does. What the API cannot express is
// skipped, one line on standard error per export:
//     cannot express: NAME: WHY
// The JDK itself writes one warning line there, about the incubator module.
// Exit status: 0, every call it can express made; 2, a malformed list;
// 4, the lines could not be written.
import static jdk.incubator.foreign.CLinker.C_CHAR;
import static jdk.incubator.foreign.CLinker.C_DOUBLE;
import static jdk.incubator.foreign.CLinker.C_FLOAT;
import static jdk.incubator.foreign.CLinker.C_INT;
import static jdk.incubator.foreign.CLinker.C_LONG_LONG;
import static jdk.incubator.foreign.CLinker.C_POINTER;
import static jdk.incubator.foreign.CLinker.C_SHORT;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import jdk.incubator.foreign.CLinker;
import jdk.incubator.foreign.FunctionDescriptor;
import jdk.incubator.foreign.GroupLayout;
import jdk.incubator.foreign.MemoryAccess;
import jdk.incubator.foreign.MemoryAddress;
import jdk.incubator.foreign.MemoryLayout;
import jdk.incubator.foreign.MemorySegment;
import jdk.incubator.foreign.ResourceScope;
import jdk.incubator.foreign.SegmentAllocator;
import jdk.incubator.foreign.SymbolLookup;
import jdk.incubator.foreign.ValueLayout;

public class ShapesForeign {
    static final CLinker LINKER = CLinker.getInstance();
    static final ResourceScope SCOPE = ResourceScope.newImplicitScope();
    static final SegmentAllocator ALLOCATOR = SegmentAllocator.ofScope(SCOPE);
    static SymbolLookup library;

    static final Map<String, String> MISSING = Map.of(
        "long_double", "jdk.incubator.foreign has no long double layout",
        "complex_float", "jdk.incubator.foreign has no complex type",
        "complex_double", "jdk.incubator.foreign has no complex type",
        "float16", "jdk.incubator.foreign has no _Float16",
        "float128", "jdk.incubator.foreign has no __float128");
    static final Map<String, List<String>> PLAIN = new HashMap<>();
    static final Map<String, String[]> RETURN = new HashMap<>();
    // callback_NAME: its result kind, its parameter kinds, the echo export.
    static final Map<String, Object[]> CALLBACK = new HashMap<>();

    static List<String> kinds(Object... parts) {
        List<String> out = new ArrayList<>();
        for (int i = 0; i < parts.length; ++i) {
            if (parts[i] instanceof Integer n) { for (int k = 0; k < n; ++k) out.add((String) parts[i + 1]); ++i; }
            else out.add((String) parts[i]);
        }
        return out;
    }

    static {
        PLAIN.put("one_float", kinds("f"));
        PLAIN.put("one_double", kinds("d"));
        PLAIN.put("floats_10", kinds(10, "f"));
        PLAIN.put("floats_17", kinds(17, "f"));
        PLAIN.put("doubles_17", kinds(17, "d"));
        List<String> fd = new ArrayList<>();
        for (int i = 0; i < 8; ++i) fd.addAll(List.of("f", "d"));
        fd.add("f");
        PLAIN.put("floats_doubles_17", fd);
        PLAIN.put("doubles_8_floats_3", kinds(8, "d", 3, "f"));
        PLAIN.put("floats_17_int32_3_int64", kinds(17, "f", 3, "i32", "i64"));
        PLAIN.put("int32_double_int32_float", kinds("i32", "d", "i32", "f"));
        PLAIN.put("double_pointer_float_int32", kinds("d", "p", "f", "i32"));
        PLAIN.put("int8_int16_float_int64_double_uint8_float", kinds("i8", "i16", "f", "i64", "d", "u8", "f"));
        PLAIN.put("int32_4_float_double", kinds(4, "i32", "f", "d"));
        PLAIN.put("int64_8_float_double", kinds(8, "i64", "f", "d"));
        List<String> if9 = new ArrayList<>();
        for (int i = 0; i < 9; ++i) if9.addAll(List.of("i32", "f"));
        PLAIN.put("int32_float_9", if9);
        String[][] structs = {{"struct_float", "sf"}, {"struct_double", "sd"}, {"struct_float_2", "sff"},
            {"struct_float_3", "sfff"}, {"struct_float_4", "sffff"}, {"struct_double_2", "sdd"},
            {"struct_double_3", "sddd"}, {"struct_double_4", "sdddd"}, {"struct_float_int32", "sfi"},
            {"struct_int32_float", "sif"}, {"struct_float_double", "sfd"}, {"struct_float_struct_float_2", "sfsff"}};
        for (String[] s : structs) {
            PLAIN.put(s[0], kinds(s[1]));
            RETURN.put("return_" + s[0], new String[] {s[1], s[0]});
        }
        PLAIN.put("struct_float_3_twice", kinds("sfff", "sfff"));
        PLAIN.put("doubles_8_struct_float_4", kinds(8, "d", "sffff"));
        RETURN.put("return_float", new String[] {"f", "one_float"});
        RETURN.put("return_double", new String[] {"d", "one_double"});
        CALLBACK.put("callback_float", new Object[] {"f", kinds("f"), "one_float"});
        CALLBACK.put("callback_double", new Object[] {"d", kinds("d"), "one_double"});
        CALLBACK.put("callback_int32_double_int32_float",
                     new Object[] {"d", kinds("i32", "d", "i32", "f"), "int32_double_int32_float"});
        CALLBACK.put("callback_floats_10", new Object[] {"f", kinds(10, "f"), "floats_10"});
        CALLBACK.put("callback_struct_float_2", new Object[] {"sff", kinds("sff"), "struct_float_2"});
    }

    // A kind's C layout: a struct's fields in order, padded as C pads them.
    static MemoryLayout layout(String kind) {
        switch (kind) {
            case "f": return C_FLOAT;
            case "d": return C_DOUBLE;
            case "i8": case "u8": return C_CHAR;
            case "i16": return C_SHORT;
            case "i32": return C_INT;
            case "i64": return C_LONG_LONG;
            case "p": return C_POINTER;
            case "sfd": return MemoryLayout.structLayout(C_FLOAT, MemoryLayout.paddingLayout(32), C_DOUBLE);
            case "sfsff": return MemoryLayout.structLayout(C_FLOAT, layout("sff"));
            default: break;
        }
        List<MemoryLayout> fields = new ArrayList<>();
        for (char c : kind.substring(1).toCharArray()) fields.add(c == 'f' ? C_FLOAT : c == 'd' ? C_DOUBLE : C_INT);
        return MemoryLayout.structLayout(fields.toArray(new MemoryLayout[0]));
    }

    static boolean isStruct(String kind) { return kind.startsWith("s"); }

    // The Java type that carries a kind through a handle.
    static Class<?> carrier(String kind) {
        switch (kind) {
            case "f": return float.class;
            case "d": return double.class;
            case "i8": case "u8": return byte.class;
            case "i16": return short.class;
            case "i32": return int.class;
            case "i64": return long.class;
            case "p": return MemoryAddress.class;
            default: return MemorySegment.class;
        }
    }

    // A struct layout's scalar fields, nested ones included: (layout, byte offset).
    static void scalarFields(MemoryLayout layout, long offset, List<Object[]> out) {
        if (layout instanceof GroupLayout group) {
            long at = offset;
            for (MemoryLayout member : group.memberLayouts()) {
                scalarFields(member, at, out);
                at += member.byteSize();
            }
        } else if (layout instanceof ValueLayout) {
            out.add(new Object[] {layout, offset});
        }
    }

    static List<Object[]> scalarFields(String kind) {
        List<Object[]> out = new ArrayList<>();
        scalarFields(layout(kind), 0, out);
        return out;
    }

    // A kind's printed fields' scalar kinds, in order.
    static List<String> scalars(String kind) {
        if (!isStruct(kind)) return List.of(kind);
        List<String> out = new ArrayList<>();
        for (Object[] f : scalarFields(kind)) out.add(f[0] == C_FLOAT ? "f" : f[0] == C_DOUBLE ? "d" : "i32");
        return out;
    }

    static long bits(String digits) { return Long.parseUnsignedLong(digits, 16); }

    // A value of the kind from the next fields' digits; a struct's fields
    // are written into its memory as bits.
    static Object value(String kind, Iterator<String> digits) {
        switch (kind) {
            case "f": return Float.intBitsToFloat((int) bits(digits.next()));
            case "d": return Double.longBitsToDouble(bits(digits.next()));
            case "i8": case "u8": return (byte) bits(digits.next());
            case "i16": return (short) bits(digits.next());
            case "i32": return (int) bits(digits.next());
            case "i64": return bits(digits.next());
            case "p": return MemoryAddress.ofLong(bits(digits.next()));
            default: break;
        }
        MemoryLayout layout = layout(kind);
        MemorySegment s = MemorySegment.allocateNative(layout, SCOPE);
        for (Object[] f : scalarFields(kind)) {
            long at = (long) f[1];
            if (((MemoryLayout) f[0]).byteSize() == 8) MemoryAccess.setLongAtOffset(s, at, bits(digits.next()));
            else MemoryAccess.setIntAtOffset(s, at, (int) bits(digits.next()));
        }
        return s;
    }

    static final Map<String, MethodHandle> HANDLES = new HashMap<>();

    // The downcall handle of an export: its result kind (null for void) and
    // its parameters' layouts and carriers.
    static MethodHandle downcall(String name, String result, List<MemoryLayout> layouts, List<Class<?>> carriers) {
        MemoryAddress symbol = library.lookup(name).orElseThrow(() -> new IllegalStateException("no export " + name));
        MemoryLayout[] args = layouts.toArray(new MemoryLayout[0]);
        FunctionDescriptor descriptor = result == null ? FunctionDescriptor.ofVoid(args)
                                                       : FunctionDescriptor.of(layout(result), args);
        MethodType type = MethodType.methodType(result == null ? void.class : carrier(result), carriers);
        return result != null && isStruct(result) ? LINKER.downcallHandle(symbol, ALLOCATOR, type, descriptor)
                                                  : LINKER.downcallHandle(symbol, type, descriptor);
    }

    // The handle of a plain export, from its parameter kinds.
    static MethodHandle plain(String name) {
        return HANDLES.computeIfAbsent(name, n -> downcall(n, null, PLAIN.get(n).stream().map(ShapesForeign::layout)
            .toList(), PLAIN.get(n).stream().map(ShapesForeign::carrier).toList()));
    }

    // A return_ or callback_ export's integers: a float's bits as a
    // uint32_t, a double's as a uint64_t, an int32_t.
    static List<MemoryLayout> bitsLayouts(List<String> kinds) {
        List<MemoryLayout> out = new ArrayList<>();
        for (String kind : kinds) for (String s : scalars(kind)) out.add(s.equals("d") ? C_LONG_LONG : C_INT);
        return out;
    }

    static List<Class<?>> bitsCarriers(List<String> kinds) {
        return bitsLayouts(kinds).stream().map(l -> l == C_LONG_LONG ? (Class<?>) long.class : int.class).toList();
    }

    static List<Object> integers(List<String> kinds, List<String> digits) {
        List<Object> out = new ArrayList<>();
        Iterator<String> next = digits.iterator();
        for (String kind : kinds) {
            for (String s : scalars(kind)) {
                long b = bits(next.next());
                out.add(s.equals("d") ? (Object) b : (Object) (int) b);
            }
        }
        return out;
    }

    static void echo(String name, Object... args) {
        try {
            plain(name).invokeWithArguments(args);
        } catch (Throwable e) {
            throw new RuntimeException(e);
        }
    }

    // The callbacks: each hands its arguments to the export of the same
    // arguments and returns its last argument of its result type.
    static float onFloat(float a) { echo("one_float", a); return a; }
    static double onDouble(double a) { echo("one_double", a); return a; }
    static double onMixed(int a, double b, int c, float d) { echo("int32_double_int32_float", a, b, c, d); return b; }
    static float onFloats10(float a, float b, float c, float d, float e, float f, float g, float h, float i, float j) {
        echo("floats_10", a, b, c, d, e, f, g, h, i, j);
        return j;
    }
    static MemorySegment onStruct2(MemorySegment a) { echo("struct_float_2", a); return a; }

    static final Map<String, String> TARGETS = Map.of("callback_float", "onFloat", "callback_double", "onDouble",
        "callback_int32_double_int32_float", "onMixed", "callback_floats_10", "onFloats10",
        "callback_struct_float_2", "onStruct2");

    // The upcall stub that the library calls, made once per export.
    static final Map<String, MemoryAddress> STUBS = new HashMap<>();

    static MemoryAddress stub(String name) throws ReflectiveOperationException {
        if (STUBS.containsKey(name)) return STUBS.get(name);
        Object[] c = CALLBACK.get(name);
        @SuppressWarnings("unchecked") List<String> params = (List<String>) c[1];
        MethodType type = MethodType.methodType(carrier((String) c[0]),
                                                params.stream().map(ShapesForeign::carrier).toList());
        MethodHandle target = MethodHandles.lookup().findStatic(ShapesForeign.class, TARGETS.get(name), type);
        FunctionDescriptor descriptor = FunctionDescriptor.of(layout((String) c[0]),
            params.stream().map(ShapesForeign::layout).toArray(MemoryLayout[]::new));
        MemoryAddress made = LINKER.upcallStub(target, descriptor, SCOPE);
        STUBS.put(name, made);
        return made;
    }

    record Call(String name, String types, List<String> fields) {}

    static final Map<String, Integer> DIGITS = Map.of("f", 8, "d", 16, "i8", 2, "u8", 2, "i16", 4, "i32", 8,
                                                      "i64", 16, "p", 16);
    static final Map<Character, String> VARIADIC = Map.of('d', "d", 'f', "f", 'i', "i32", 'l', "i64", 'p', "p");

    // What is wrong with a line, or null. An export the API cannot express
    // has its fields checked as hexadecimal digits only (their count varies
    // by target).
    @SuppressWarnings("unchecked")
    static String malformed(String name, String types, List<String> fields) {
        List<String> kinds = null;
        if (name.equals("variadic")) {
            if (types == null || !types.matches("[dfilp]{1,12}")) return "variadic takes TYPES, 1 to 12 of the letters dfilp";
            kinds = types.chars().mapToObj(c -> VARIADIC.get((char) c)).toList();
        } else if (PLAIN.containsKey(name) || RETURN.containsKey(name) || CALLBACK.containsKey(name)) {
            List<String> of = PLAIN.containsKey(name) ? PLAIN.get(name)
                : RETURN.containsKey(name) ? List.of(RETURN.get(name)[0]) : (List<String>) CALLBACK.get(name)[1];
            kinds = new ArrayList<>();
            for (String kind : of) kinds.addAll(scalars(kind));
        } else if (!MISSING.containsKey(name)) {
            return "unknown shape '" + name + "'";
        }
        if (kinds != null && kinds.size() != fields.size()) {
            return name + " takes " + kinds.size() + " fields, not " + fields.size();
        }
        for (int i = 0; i < fields.size(); ++i) {
            Integer digits = kinds == null ? null : DIGITS.get(kinds.get(i));
            if (!fields.get(i).matches("[0-9a-fA-F]+") || digits != null && fields.get(i).length() != digits) {
                return "field '" + fields.get(i) + "' is not " + (digits == null ? "" : digits + " ") + "hexadecimal digits";
            }
        }
        return null;
    }

    // Every call of the list, all checked before any is made; comments,
    // blank lines and line ends as calls.txt's.
    static List<Call> readCalls(String path) throws Exception {
        String text = new String(Files.readAllBytes(Path.of(path)), StandardCharsets.ISO_8859_1);
        List<Call> calls = new ArrayList<>();
        String[] lines = text.split("\n", -1);
        for (int number = 0; number < lines.length; ++number) {
            String line = lines[number].endsWith("\r") ? lines[number].substring(0, lines[number].length() - 1)
                                                       : lines[number];
            if (line.chars().allMatch(c -> c == ' ' || c == '\t') || line.startsWith("#")) continue;
            List<String> fields = new ArrayList<>(Arrays.asList(line.split("\t", -1)));
            String name = fields.remove(0);
            String types = name.equals("variadic") && !fields.isEmpty() ? fields.remove(0) : null;
            String wrong = malformed(name, types, fields);
            if (wrong != null) {
                System.err.println(path + ":" + (number + 1) + ": " + wrong);
                System.exit(2);
            }
            calls.add(new Call(name, types, fields));
        }
        return calls;
    }

    @SuppressWarnings("unchecked")
    static void call(Call call) throws Throwable {
        String name = call.name();
        if (name.equals("variadic")) {
            // One handle per TYPES: the string, then each value as a variadic
            // argument; a float goes as the double C promotes it to.
            List<MemoryLayout> layouts = new ArrayList<>(List.of(C_POINTER));
            List<Class<?>> carriers = new ArrayList<>(List.of(MemoryAddress.class));
            List<Object> args = new ArrayList<>(List.of(CLinker.toCString(call.types(), SCOPE).address()));
            Iterator<String> next = call.fields().iterator();
            for (char letter : call.types().toCharArray()) {
                String kind = letter == 'f' ? "d" : VARIADIC.get(letter);
                layouts.add(CLinker.asVarArg(layout(kind)));
                carriers.add(carrier(kind));
                args.add(letter == 'f' ? (Object) (double) Float.intBitsToFloat((int) bits(next.next()))
                                       : value(kind, next));
            }
            HANDLES.computeIfAbsent("variadic " + call.types(), n -> downcall("variadic", null, layouts, carriers))
                .invokeWithArguments(args);
        } else if (RETURN.containsKey(name)) {
            String[] r = RETURN.get(name);
            List<String> of = List.of(r[0]);
            Object got = HANDLES.computeIfAbsent(name, n -> downcall(n, r[0], bitsLayouts(of), bitsCarriers(of)))
                .invokeWithArguments(integers(of, call.fields()));
            echo(r[1], got);
        } else if (CALLBACK.containsKey(name)) {
            List<String> of = (List<String>) CALLBACK.get(name)[1];
            List<Object> args = new ArrayList<>(List.of(stub(name)));
            args.addAll(integers(of, call.fields()));
            HANDLES.computeIfAbsent(name, n -> {
                List<MemoryLayout> layouts = new ArrayList<>(List.of(C_POINTER));
                layouts.addAll(bitsLayouts(of));
                List<Class<?>> carriers = new ArrayList<>(List.of(MemoryAddress.class));
                carriers.addAll(bitsCarriers(of));
                return downcall(n, null, layouts, carriers);
            }).invokeWithArguments(args);
        } else {
            Iterator<String> next = call.fields().iterator();
            plain(name).invokeWithArguments(PLAIN.get(name).stream().map(k -> value(k, next)).toList());
        }
    }

    public static void main(String[] argv) throws Throwable {
        if (argv.length != 2) {
            System.err.println("usage: java --add-modules jdk.incubator.foreign --enable-native-access=ALL-UNNAMED "
                               + "ShapesForeign.java LIBRARY SHAPES");
            System.exit(2);
        }
        List<Call> calls = readCalls(argv[1]);
        System.load(Path.of(argv[0]).toAbsolutePath().toString());
        library = SymbolLookup.loaderLookup();
        Set<String> said = new TreeSet<>();
        for (Call c : calls) {
            if (!MISSING.containsKey(c.name())) call(c);
            else if (said.add(c.name())) System.err.println("cannot express: " + c.name() + ": " + MISSING.get(c.name()));
        }
        // The lines wait in the C runtime's buffer: flush it.
        MethodHandle fflush = LINKER.downcallHandle(CLinker.systemLookup().lookup("fflush").orElseThrow(),
            MethodType.methodType(int.class, MemoryAddress.class), FunctionDescriptor.of(C_INT, C_POINTER));
        if ((int) fflush.invokeExact(MemoryAddress.NULL) != 0) {
            System.err.println("the shapes library's lines could not all be written to standard output");
            System.exit(4);
        }
    }
}
