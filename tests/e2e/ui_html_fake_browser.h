/* A stand-in for the system's browser control, registered in the probe's own
 * process as the class "Shell.Explorer" names, so that the text view's
 * browser path runs to its end (ui_html_probe.cpp). It records what the view
 * does with it and keeps the document the view loads. */
#ifndef ZOV_UI_HTML_FAKE_BROWSER_H
#define ZOV_UI_HTML_FAKE_BROWSER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the stand-in (COM must be started on this thread); returns the
 * registration's result. Revoke ends it. */
long FakeBrowserRegister(void);
void FakeBrowserRevoke(void);
/* Empties the record; get_Document gives a document from its
 * `documentAfter`-th request on (counting from 1; 0: never). */
void FakeBrowserReset(int documentAfter);
/* What the view did, one word per call ("DoVerb(-5)", "doc.Load", ...). */
const char* FakeBrowserLog(void);
/* The bytes of the stream the document was loaded from. */
const unsigned char* FakeBrowserDocument(unsigned long* size);
/* References to the stand-in and its document that were given out and not
 * yet released. */
long FakeBrowserReferences(void);

#ifdef __cplusplus
}
#endif

#endif
