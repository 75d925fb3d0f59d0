// What Java's JNA delivers where the shapes survey shows a change: a
// callback's float argument, with a float argument, return and callback
// result beside it. One line per check: PATH, SENT, EXPECTED, ARRIVED
// (tab-separated bits in hexadecimal).
//
//     java -cp /usr/share/java/jna.jar ConfirmJna.java LIBCONFIRM
import com.sun.jna.Callback;
import com.sun.jna.Function;
import com.sun.jna.NativeLibrary;
import java.nio.file.Path;

public class ConfirmJna {
    public interface FloatCallback extends Callback { float invoke(float x); }

    static void show(String path, int sent, int expected, int arrived) {
        System.out.printf("%s\t%08x\t%08x\t%08x%n", path, sent, expected, arrived);
    }

    public static void main(String[] argv) {
        NativeLibrary lib = NativeLibrary.getInstance(Path.of(argv[0]).toAbsolutePath().toString());
        Function floatBits = lib.getFunction("float_bits");
        Function floatOf = lib.getFunction("float_of");
        Function floatCallback = lib.getFunction("float_callback");
        for (int sent : new int[] {0x7f800001, 0xffa00000}) {
            float value = Float.intBitsToFloat(sent);
            show("float argument", sent, sent, floatBits.invokeInt(new Object[] {value}));
            float back = (Float) floatOf.invoke(float.class, new Object[] {sent});
            show("float return", sent, sent, Float.floatToRawIntBits(back));
            int[] got = new int[1];
            FloatCallback receive = x -> { got[0] = Float.floatToRawIntBits(x); return 0; };
            floatCallback.invokeInt(new Object[] {receive, sent});
            show("callback float argument", sent, sent, got[0]);
            FloatCallback result = x -> value;
            show("callback float result", sent, sent, floatCallback.invokeInt(new Object[] {result, 0}));
        }
    }
}
