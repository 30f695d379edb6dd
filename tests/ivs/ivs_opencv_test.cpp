// Each OpenCV operation the search relies on, through the C function it was
// first written with and through our C++ call, on random images: the same
// result (resizing within one level).
#include "ivs/ivsdetector.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <gtest/gtest.h>

namespace {

// Random: fills a new matrix of h rows by w columns with uniform values from a seeded generator,
// so each seed gives the same picture on every run; the upper bound 256 is exclusive, so 8-bit
// channels cover 0..255.
cv::Mat Random(int w, int h, int type, int seed)
{
    cv::Mat m(h, w, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    return m;
}

// Random 0/255 mask of blobs.
cv::Mat RandomMask(int seed)
{
    cv::Mat m = Random(320, 240, CV_8UC1, seed);
    cv::Mat out;
    // Values above 200 become 255 and all others 0, so about 55 of every 256 pixels are set.
    cv::threshold(m, out, 200, 255, cv::THRESH_BINARY);
    return out;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double hi = 0;
    // reshape(1) folds the channels into columns so minMaxLoc, which needs one channel, sees every
    // channel; hi is the largest absolute difference in any channel.
    cv::minMaxLoc(d.reshape(1), nullptr, &hi);
    return hi;
}

} // namespace

TEST(IVSOpenCV, ResizeWithinOneLevel)
{
    // The seed is the width, so each size gets its own picture; the sizes cover shrinking and, for
    // 176 x 144, enlarging to 320 x 240.
    for (auto [w, h] : {std::pair{704, 480}, {352, 240}, {176, 144}, {1920, 1080}}) {
        cv::Mat src = Random(w, h, CV_8UC3, w);
        // theirs is allocated at the target size because cvResize writes into an existing image
        // and takes the output size from it.
        cv::Mat ours, theirs(240, 320, CV_8UC3);
        cv::resize(src, ours, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR_EXACT);
        // cvIplImage builds headers over the Mat data, so cvResize writes straight into theirs.
        IplImage s = cvIplImage(src), d = cvIplImage(theirs);
        cvResize(&s, &d, CV_INTER_LINEAR);
        // The exact linear mode and the C bilinear mode may round differently, so each channel may
        // differ by one.
        EXPECT_LE(MaxDiff(ours, theirs), 1.0) << w << "x" << h;
    }
}

TEST(IVSOpenCV, ColourLaplacianAndLookUp)
{
    cv::Mat src = Random(320, 240, CV_8UC3, 3);
    cv::Mat ours, theirs(240, 320, CV_8UC3);
    // Colour conversion must match bit for bit, with no tolerance.
    cv::cvtColor(src, ours, cv::COLOR_RGB2YCrCb);
    IplImage s = cvIplImage(src), d = cvIplImage(theirs);
    cvCvtColor(&s, &d, CV_RGB2YCrCb);
    EXPECT_EQ(MaxDiff(ours, theirs), 0.0);

    cv::Mat y;
    // The random bytes are converted to 32-bit float because the Laplacian is compared on float
    // pictures.
    Random(320, 240, CV_8UC1, 4).convertTo(y, CV_32F);
    cv::Mat lapOurs, lapTheirs(240, 320, CV_32FC1);
    // Aperture 3, scale 1, delta 0 and replicated borders; the test expects this to equal
    // cvLaplace with aperture 3 everywhere, the picture edges included.
    cv::Laplacian(y, lapOurs, CV_32F, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    IplImage ys = cvIplImage(y), ld = cvIplImage(lapTheirs);
    cvLaplace(&ys, &ld, 3);
    EXPECT_EQ(MaxDiff(lapOurs, lapTheirs), 0.0);

    cv::Mat idx = Random(320, 240, CV_8UC1, 5);
    // Wraps the table from IVSRateTable as a 1 x 256 float row without copying it; the const_cast
    // only satisfies the Mat constructor, and LUT only reads the table.
    cv::Mat lut(1, 256, CV_32FC1, const_cast<float*>(IVSRateTable()));
    cv::Mat lutOurs, lutTheirs(240, 320, CV_32FC1);
    // Each 8-bit index selects one float from the table, so the output is a float picture of the
    // same size.
    cv::LUT(idx, lut, lutOurs);
    IplImage is = cvIplImage(idx), ls = cvIplImage(lutTheirs);
    // cvMat gives the C call a header over the same table, so both lookups use one set of values.
    CvMat lutC = cvMat(lut);
    cvLUT(&is, &ls, &lutC);
    EXPECT_EQ(MaxDiff(lutOurs, lutTheirs), 0.0);
}

TEST(IVSOpenCV, MorphologyMatchesTheCFunctions)
{
    // Three masks, two element sizes and one or two passes give twelve erosion and dilation pairs.
    for (int seed = 1; seed <= 3; ++seed) {
        const cv::Mat mask = RandomMask(seed);
        for (int size : {3, 5}) {
            // The anchor is the centre of the element: 1 for size 3, 2 for size 5.
            const int anchor = size / 2;
            cv::Mat elem = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size), cv::Point(anchor, anchor));
            // One C element is made for each size and released only after both iteration counts
            // have used it.
            IplConvKernel* k = cvCreateStructuringElementEx(size, size, anchor, anchor, CV_SHAPE_RECT);
            for (int iter : {1, 2}) {
                // e2 and d2 are clones so they already have the mask's size and type when the C
                // functions write into them.
                cv::Mat e1, d1, e2 = mask.clone(), d2 = mask.clone();
                // Point(-1, -1) means the element's centre; the test expects the C calls to agree
                // with this replicated border.
                cv::erode(mask, e1, elem, cv::Point(-1, -1), iter, cv::BORDER_REPLICATE);
                cv::dilate(mask, d1, elem, cv::Point(-1, -1), iter, cv::BORDER_REPLICATE);
                IplImage src = cvIplImage(mask), ie = cvIplImage(e2), id = cvIplImage(d2);
                cvErode(&src, &ie, k, iter);
                cvDilate(&src, &id, k, iter);
                EXPECT_EQ(MaxDiff(e1, e2), 0.0) << size << " " << iter;
                EXPECT_EQ(MaxDiff(d1, d2), 0.0) << size << " " << iter;
            }
            cvReleaseStructuringElement(&k);
        }
    }
}

// The detector's own erosion and dilation against OpenCV's, on masks of
// blobs and of any byte values, with clear bands (rows it skips) and set
// pixels on every edge.
TEST(IVSOpenCV, DetectorMorphologyMatchesOpenCV)
{
    // Thresholded masks hold only 0 and 255, while the raw random masks hold every byte value, so
    // MorphSquare is also checked on grey values.
    std::vector<cv::Mat> masks;
    for (int seed = 1; seed <= 2; ++seed) {
        masks.push_back(RandomMask(seed));
        masks.push_back(Random(320, 240, CV_8UC1, seed + 10));
    }
    cv::Mat banded = RandomMask(5);
    // Clears single rows and runs of two to six rows at the top, the bottom and in the middle,
    // which puts clear bands of several widths next to set rows.
    for (int y : {0, 1, 2, 3, 50, 51, 60, 100, 101, 102, 103, 104, 105, 200, 236, 237, 238, 239})
        banded.row(y).setTo(0);
    // A 20-row clear band with lone set pixels planted at column 0 and column 319 inside it, and
    // one in the cleared top row, puts isolated pixels on the left, right and top edges.
    banded.rowRange(120, 140).setTo(0);
    banded.at<uint8_t>(121, 0) = 255;
    banded.at<uint8_t>(130, 319) = 255;
    banded.at<uint8_t>(0, 160) = 255;
    masks.push_back(banded);
    cv::Mat sparse(240, 320, CV_8UC1, cv::Scalar(0));
    // Single pixels in both corners and within 4 pixels of each edge, so the radius-4 square
    // reaches past the border.
    for (cv::Point p : {cv::Point(0, 0), cv::Point(319, 239), cv::Point(3, 120), cv::Point(316, 4), cv::Point(160, 236)})
        sparse.at<uint8_t>(p) = 255;
    masks.push_back(sparse);
    // Uniform masks, all 0 and all 255, must come out unchanged from either operation.
    masks.push_back(cv::Mat(240, 320, CV_8UC1, cv::Scalar(0)));
    masks.push_back(cv::Mat(240, 320, CV_8UC1, cv::Scalar(255)));

    // One scratch matrix is shared by every MorphSquare call, so anything left from one mask must
    // not affect the next.
    cv::Mat tmp;
    for (size_t i = 0; i < masks.size(); ++i) {
        // Radius r gives a square of side 2r + 1: 3 for r = 1, 9 for r = 4.
        for (int r : {1, 4}) {
            for (bool dilate : {false, true}) {
                const cv::Mat elem = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
                cv::Mat want, got = masks[i].clone();
                if (dilate)
                    cv::dilate(masks[i], want, elem, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                else
                    cv::erode(masks[i], want, elem, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                // MorphSquare works in place on got and must equal OpenCV's result with replicated
                // borders.
                CIVSDetector::MorphSquare(got, r, dilate, tmp);
                EXPECT_EQ(MaxDiff(want, got), 0.0) << "mask " << i << " r " << r << (dilate ? " dilate" : " erode");
            }
        }
    }
}

TEST(IVSOpenCV, FloodFillAndThickLine)
{
    const cv::Mat mask = RandomMask(9);
    // Each connectivity starts from fresh copies a and b of the same mask.
    for (int conn : {4, 8}) {
        cv::Mat a = mask.clone(), b = mask.clone();
        // Seeds lie on a grid of every 17th row and 13th column; a seed already turned to 254 by
        // an earlier fill is skipped, and because a and b are filled alike, the same seeds run on
        // b.
        for (int y = 0; y < 240; y += 17)
            for (int x = 0; x < 320; x += 13) {
                if (a.at<uint8_t>(y, x) != 255)
                    continue;
                cv::Rect box;
                // Filling with 254 keeps the region apart from the background and stops later
                // seeds from refilling it; zero tolerances fill only neighbours equal to the seed
                // value.
                const int area = cv::floodFill(a, cv::Point(x, y), cv::Scalar(254), &box, cv::Scalar(), cv::Scalar(), conn);
                IplImage ib = cvIplImage(b);
                CvConnectedComp comp;
                // The same fill through the C function; comp receives its area and bounding box
                // for comparison.
                cvFloodFill(&ib, cvPoint(x, y), cvScalar(254), cvScalarAll(0), cvScalarAll(0), &comp, conn);
                EXPECT_EQ(area, int(comp.area));
                EXPECT_EQ(box, cv::Rect(comp.rect.x, comp.rect.y, comp.rect.width, comp.rect.height));
            }
        // After all the fills, both pictures must match pixel for pixel.
        EXPECT_EQ(MaxDiff(a, b), 0.0);
    }
    // The two-pixel frame that keeps neighbour tests inside the picture.
    cv::Mat a(240, 320, CV_8UC1, cv::Scalar(255)), b = a.clone();
    // Four segments along the picture's edges; 320 and 240 lie one past the last column and row.
    const cv::Point pts[4][2] = {{{0, 0}, {0, 240}}, {{0, 0}, {320, 0}}, {{320, 240}, {320, 0}}, {{320, 240}, {0, 240}}};
    IplImage ib = cvIplImage(b);
    for (const auto& p : pts) {
        // Thickness 2 with cv::line's default 8-connected type; the C call passes 8 and shift 0 to
        // match.
        cv::line(a, p[0], p[1], cv::Scalar(0), 2);
        cvLine(&ib, cvPoint(p[0].x, p[0].y), cvPoint(p[1].x, p[1].y), cvScalar(0), 2, 8, 0);
    }
    EXPECT_EQ(MaxDiff(a, b), 0.0);
    // Pinned: the outer two rows and columns are cleared, the third is not.
    EXPECT_EQ(cv::countNonZero(a.col(0)) + cv::countNonZero(a.col(1)), 0);
    EXPECT_EQ(cv::countNonZero(a.row(0)) + cv::countNonZero(a.row(1)), 0);
    // The last column and row are cleared too, even though the lines run one pixel beyond them.
    EXPECT_EQ(cv::countNonZero(a.col(319)) + cv::countNonZero(a.row(239)), 0);
    // Columns 2 and 318 must keep more than 200 of their 240 pixels set.
    EXPECT_GT(cv::countNonZero(a.col(2)), 200);
    EXPECT_GT(cv::countNonZero(a.col(318)), 200);
}
