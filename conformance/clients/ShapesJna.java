// Makes every call of a quellot shapes list that Java's JNA can express and
// leaves the shapes library's lines on standard output.
//
//     java -cp /usr/share/java/jna.jar ShapesJna.java LIBRARY SHAPES
//
// A float is built with Float.intBitsToFloat, a double with
// Double.longBitsToDouble, a struct field by field; each goes to
// Function.invoke as it stands. Returns and callbacks use the same Java
// types. A float among variadic arguments is promoted to double as C does.
// What JNA cannot express is skipped, one line on standard error per export:
//     cannot express: NAME: WHY
// Exit status: 0, every call it can express made; 2, a malformed list;
// 4, the lines could not be written.
import com.sun.jna.Callback;
import com.sun.jna.Function;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;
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

public class ShapesJna {
    @Structure.FieldOrder({"a"})
    public static class F1 extends Structure implements Structure.ByValue { public float a; }
    @Structure.FieldOrder({"a"})
    public static class D1 extends Structure implements Structure.ByValue { public double a; }
    @Structure.FieldOrder({"a", "b"})
    public static class F2 extends Structure implements Structure.ByValue { public float a, b; }
    @Structure.FieldOrder({"a", "b", "c"})
    public static class F3 extends Structure implements Structure.ByValue { public float a, b, c; }
    @Structure.FieldOrder({"a", "b", "c", "d"})
    public static class F4 extends Structure implements Structure.ByValue { public float a, b, c, d; }
    @Structure.FieldOrder({"a", "b"})
    public static class D2 extends Structure implements Structure.ByValue { public double a, b; }
    @Structure.FieldOrder({"a", "b", "c"})
    public static class D3 extends Structure implements Structure.ByValue { public double a, b, c; }
    @Structure.FieldOrder({"a", "b", "c", "d"})
    public static class D4 extends Structure implements Structure.ByValue { public double a, b, c, d; }
    @Structure.FieldOrder({"a", "b"})
    public static class FI extends Structure implements Structure.ByValue { public float a; public int b; }
    @Structure.FieldOrder({"a", "b"})
    public static class IF extends Structure implements Structure.ByValue { public int a; public float b; }
    @Structure.FieldOrder({"a", "b"})
    public static class FD extends Structure implements Structure.ByValue { public float a; public double b; }
    @Structure.FieldOrder({"a", "b"})
    public static class FF2 extends Structure implements Structure.ByValue { public float a; public F2 b; }

    public interface FloatCallback extends Callback { float invoke(float a); }
    public interface DoubleCallback extends Callback { double invoke(double a); }
    public interface MixedCallback extends Callback { double invoke(int a, double b, int c, float d); }
    public interface Floats10Callback extends Callback {
        float invoke(float a, float b, float c, float d, float e, float f, float g, float h, float i, float j);
    }
    public interface Struct2Callback extends Callback { F2 invoke(F2 a); }

    static final Map<String, Class<?>> STRUCTS = Map.ofEntries(
        Map.entry("sf", F1.class), Map.entry("sd", D1.class), Map.entry("sff", F2.class),
        Map.entry("sfff", F3.class), Map.entry("sffff", F4.class), Map.entry("sdd", D2.class),
        Map.entry("sddd", D3.class), Map.entry("sdddd", D4.class), Map.entry("sfi", FI.class),
        Map.entry("sif", IF.class), Map.entry("sfd", FD.class), Map.entry("sfsff", FF2.class));
    static final Map<String, List<String>> PLAIN = new HashMap<>();
    static final Map<String, String[]> RETURN = new HashMap<>();
    static final Map<String, String> MISSING = Map.of(
        "long_double", "JNA has no long double",
        "complex_float", "JNA has no complex type",
        "complex_double", "JNA has no complex type",
        "float16", "JNA has no _Float16",
        "float128", "JNA has no __float128");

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
    }

    // callback_NAME: the callback's parameter kinds.
    static final Map<String, List<String>> CALLBACK = Map.of(
        "callback_float", kinds("f"), "callback_double", kinds("d"),
        "callback_int32_double_int32_float", kinds("i32", "d", "i32", "f"),
        "callback_floats_10", kinds(10, "f"), "callback_struct_float_2", kinds("sff"));

    static NativeLibrary library;

    static Function function(String name) { return library.getFunction(name); }

    static void echo(String name, Object... args) { function(name).invoke(Void.class, args); }

    static long bits(String digits) { return Long.parseUnsignedLong(digits, 16); }

    // A struct's scalar fields, nested ones included, in order.
    static List<Object[]> fields(Structure s) {
        List<Object[]> out = new ArrayList<>();
        for (java.lang.reflect.Field f : fieldsOf(s.getClass())) {
            try {
                Object v = f.get(s);
                if (v instanceof Structure inner) out.addAll(fields(inner));
                else out.add(new Object[] {s, f});
            } catch (IllegalAccessException e) { throw new RuntimeException(e); }
        }
        return out;
    }

    static List<java.lang.reflect.Field> fieldsOf(Class<?> c) {
        List<java.lang.reflect.Field> out = new ArrayList<>();
        for (String name : c.getAnnotation(Structure.FieldOrder.class).value()) {
            try { out.add(c.getField(name)); } catch (NoSuchFieldException e) { throw new RuntimeException(e); }
        }
        return out;
    }

    static Structure struct(String kind) {
        try {
            Structure s = (Structure) STRUCTS.get(kind).getDeclaredConstructor().newInstance();
            for (java.lang.reflect.Field f : fieldsOf(s.getClass())) {
                if (Structure.class.isAssignableFrom(f.getType())) f.set(s, f.getType().getDeclaredConstructor().newInstance());
            }
            return s;
        } catch (ReflectiveOperationException e) { throw new RuntimeException(e); }
    }

    // A value of the kind from the next fields' digits.
    static Object value(String kind, Iterator<String> digits) {
        switch (kind) {
            case "f": return Float.intBitsToFloat((int) bits(digits.next()));
            case "d": return Double.longBitsToDouble(bits(digits.next()));
            case "i8": case "u8": return (byte) bits(digits.next());
            case "i16": return (short) bits(digits.next());
            case "i32": return (int) bits(digits.next());
            case "i64": return bits(digits.next());
            case "p": return new Pointer(bits(digits.next()));
            default: break;
        }
        Structure s = struct(kind);
        try {
            for (Object[] field : fields(s)) {
                java.lang.reflect.Field f = (java.lang.reflect.Field) field[1];
                f.set(field[0], f.getType() == float.class ? Float.intBitsToFloat((int) bits(digits.next()))
                        : f.getType() == double.class ? Double.longBitsToDouble(bits(digits.next()))
                        : (Object) (int) bits(digits.next()));
            }
        } catch (IllegalAccessException e) { throw new RuntimeException(e); }
        return s;
    }

    static Object[] values(List<String> kinds, List<String> digits) {
        Iterator<String> next = digits.iterator();
        return kinds.stream().map(k -> value(k, next)).toArray();
    }

    // The fields as a return_ or callback_ export's integers: a float's bits
    // as an int (uint32_t), a double's as a long (uint64_t), an int32_t.
    static Object[] integers(List<String> kinds, List<String> digits) {
        List<Object> out = new ArrayList<>();
        Iterator<String> next = digits.iterator();
        for (String kind : kinds) {
            for (String s : scalars(kind)) {
                long b = bits(next.next());
                out.add(s.equals("d") ? (Object) b : (Object) (int) b);
            }
        }
        return out.toArray();
    }

    static Callback callback(String name) {
        switch (name) {
            case "callback_float": return (FloatCallback) a -> { echo("one_float", a); return a; };
            case "callback_double": return (DoubleCallback) a -> { echo("one_double", a); return a; };
            case "callback_int32_double_int32_float":
                return (MixedCallback) (a, b, c, d) -> { echo("int32_double_int32_float", a, b, c, d); return b; };
            case "callback_floats_10":
                return (Floats10Callback) (a, b, c, d, e, f, g, h, i, j) -> {
                    echo("floats_10", a, b, c, d, e, f, g, h, i, j);
                    return j;
                };
            default:
                return (Struct2Callback) a -> { echo("struct_float_2", a); return a; };
        }
    }

    static Class<?> typeOf(String kind) {
        return kind.equals("f") ? float.class : kind.equals("d") ? double.class : STRUCTS.get(kind);
    }

    record Call(String name, String types, List<String> fields) {}

    static final Map<String, Integer> DIGITS = Map.of("f", 8, "d", 16, "i8", 2, "u8", 2, "i16", 4, "i32", 8,
                                                      "i64", 16, "p", 16);
    static final Map<Character, String> VARIADIC = Map.of('d', "d", 'f', "f", 'i', "i32", 'l', "i64", 'p', "p");

    // What is wrong with a line, or null. An export JNA cannot express has
    // its fields checked as hexadecimal digits only (their count varies by target).
    static String malformed(String name, String types, List<String> fields) {
        List<String> kinds = null;
        if (name.equals("variadic")) {
            if (types == null || !types.matches("[dfilp]{1,12}")) return "variadic takes TYPES, 1 to 12 of the letters dfilp";
            kinds = types.chars().mapToObj(c -> VARIADIC.get((char) c)).toList();
        } else if (PLAIN.containsKey(name) || RETURN.containsKey(name) || CALLBACK.containsKey(name)) {
            List<String> of = PLAIN.containsKey(name) ? PLAIN.get(name)
                : RETURN.containsKey(name) ? List.of(RETURN.get(name)[0]) : CALLBACK.get(name);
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

    // A kind's printed fields' scalar kinds, in order.
    static List<String> scalars(String kind) {
        if (!STRUCTS.containsKey(kind)) return List.of(kind);
        List<String> out = new ArrayList<>();
        for (Object[] f : fields(struct(kind))) {
            Class<?> t = ((java.lang.reflect.Field) f[1]).getType();
            out.add(t == float.class ? "f" : t == double.class ? "d" : "i32");
        }
        return out;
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
            if (line.isBlank() && line.chars().allMatch(c -> c == ' ' || c == '\t') || line.startsWith("#")) continue;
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

    static void call(Call call, Map<String, Callback> callbacks) {
        String name = call.name();
        if (name.equals("variadic")) {
            List<Object> args = new ArrayList<>(List.of(call.types()));
            Iterator<String> next = call.fields().iterator();
            for (char letter : call.types().toCharArray()) {
                String digits = next.next();
                switch (letter) {
                    case 'f' -> args.add((double) Float.intBitsToFloat((int) bits(digits)));
                    case 'd' -> args.add(Double.longBitsToDouble(bits(digits)));
                    case 'i' -> args.add((int) bits(digits));
                    case 'l' -> args.add(bits(digits));
                    default -> args.add(new Pointer(bits(digits)));
                }
            }
            function("variadic").invoke(Void.class, args.toArray());
        } else if (RETURN.containsKey(name)) {
            String[] r = RETURN.get(name);
            Object got = function(name).invoke(typeOf(r[0]), integers(List.of(r[0]), call.fields()));
            echo(r[1], got);
        } else if (CALLBACK.containsKey(name)) {
            List<Object> args = new ArrayList<>(List.of(callbacks.get(name)));
            args.addAll(List.of(integers(CALLBACK.get(name), call.fields())));
            function(name).invoke(Void.class, args.toArray());
        } else {
            function(name).invoke(Void.class, values(PLAIN.get(name), call.fields()));
        }
    }

    public static void main(String[] argv) throws Exception {
        if (argv.length != 2) {
            System.err.println("usage: java -cp jna.jar ShapesJna.java LIBRARY SHAPES");
            System.exit(2);
        }
        List<Call> calls = readCalls(argv[1]);
        library = NativeLibrary.getInstance(Path.of(argv[0]).toAbsolutePath().toString());
        Map<String, Callback> callbacks = new HashMap<>();
        for (String name : CALLBACK.keySet()) callbacks.put(name, callback(name));
        Set<String> said = new TreeSet<>();
        for (Call c : calls) {
            if (!MISSING.containsKey(c.name())) call(c, callbacks);
            else if (said.add(c.name())) System.err.println("cannot express: " + c.name() + ": " + MISSING.get(c.name()));
        }
        // The lines wait in the C runtime's buffer: flush it.
        Function fflush = NativeLibrary.getInstance("c").getFunction("fflush");
        if (fflush.invokeInt(new Object[] {null}) != 0) {
            System.err.println("the shapes library's lines could not all be written to standard output");
            System.exit(4);
        }
    }
}
