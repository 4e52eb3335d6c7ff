/*
 * Preloaded into the Wine test programs (tests/wine/wine-run.sh): no shared-memory X images.
 *
 * The test displays have no MIT-SHM, yet Wine's X11 driver tries a shared-memory image for every
 * window surface it makes: it takes the X connection's user lock (XLockDisplay), calls XShmAttach
 * (which fails without a request) and then XSync while still holding that lock. A thread reading
 * the same connection meanwhile, Direct3D's command thread presenting the overlay, may read one
 * of the X errors that Wine ignores by the thousand there; libX11 1.8.4 then waits for the user
 * lock before calling the error handler, and the holder waits for its reply behind that error:
 * the program stops. Answering "no image" here makes Wine use an ordinary image at once, as it
 * would have after the failed attach, without taking the lock.
 *
 * Built for both architectures with no C library (-nostdlib), so it needs no 32-bit development
 * packages; the arguments are never read.
 */
void *XShmCreateImage(void) { return 0; }
