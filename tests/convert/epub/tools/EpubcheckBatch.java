// Checks several EPUB files in one Java process: epubcheck's own command-line checker
// run once per file, each report preceded by a line "=== <file>" on the error stream,
// where epubcheck writes its messages. Saves a JVM start per book.
//
//   java -cp /usr/bin/epubcheck EpubcheckBatch.java a.epub b.epub ...
public class EpubcheckBatch {
    public static void main(String[] args) {
        for (String file : args) {
            System.err.println("=== " + file);
            System.err.flush();
            new com.adobe.epubcheck.tool.EpubChecker().run(new String[] {file});
            System.out.flush();
            System.err.flush();
        }
    }
}
