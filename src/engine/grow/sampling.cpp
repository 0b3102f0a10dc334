/*
 * Draws entries without replacement under one of three schemes chosen by weightType: a uniform
 * table of eligible entries, a cumulative table of real weights searched by bisection, or a table
 * holding each entry once per unit of integer weight. initializeCDFNew builds the tables. Each
 * sampleFromCDFNew records its pick in lastSlot, and updateCDFNew uses that record to remove the
 * pick, so a draw and its removal must come in that order. discardCDFNew frees the tables.
 */
#include "engine/grow/sampling.h"

#include "engine/grow/draw_index.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/random.h"
#include "engine/numeric/sort.h"

// Every pointer starts null and every count at zero, which lets discardCDFNew skip tables that
// were never built.
DistributionObj *makeDistributionObjRaw() {
  DistributionObj *obj = static_cast<DistributionObj *>(gblock(sizeof(DistributionObj)));
  obj->weightType = 0;
  obj->indexList = nullptr;
  obj->flags = nullptr;
  obj->size = 0;
  obj->weight = nullptr;
  obj->weightSorted = nullptr;
  obj->densitySize = 0;
  obj->uniformTable = nullptr;
  obj->uniformCount = 0;
  obj->cdf = nullptr;
  obj->cdfIndex = nullptr;
  obj->cdfCount = 0;
  obj->density = nullptr;
  obj->densityTop = 0;
  obj->densityAlloc = 0;
  obj->densityLocation = nullptr;
  obj->densityCopies = nullptr;
  obj->lastSlot = 0;
  return obj;
}

void freeDistributionObjRaw(DistributionObj *obj) { free_gblock(obj); }

static bool eligible(const DistributionObj *obj, unsigned int entry) {
  return obj->flags == nullptr || obj->flags[entry] == 1;
}

static unsigned int integerWeight(const DistributionObj *obj, unsigned int entry) {
  double w = obj->weight[entry];
  // Truncates toward zero, and zero, negative and NaN weights all give 0: 2.7 gives 2, and -1
  // gives 0.
  return w > 0 ? static_cast<unsigned int>(w) : 0;
}

void listUniformEntries(DistributionObj *obj) {
  const unsigned int n = obj->size;
  unsigned int count = 0;
  if (obj->flags != nullptr) {
    // With flags, the table holds the positions i whose flag is 1; without flags, it copies
    // indexList[1..size] as it stands.
    for (unsigned int i = 1; i <= n; ++i)
      if (obj->flags[i] == 1) obj->uniformTable[++count] = i;
  } else {
    for (unsigned int i = 1; i <= n; ++i) obj->uniformTable[++count] = obj->indexList[i];
  }
  obj->uniformCount = count;
}

void initializeCDFNew(unsigned int, DistributionObj *obj) {
  obj->lastSlot = 0;
  switch (obj->weightType) {
    case 1: {
      unsigned int n = obj->size;
      obj->uniformTable = uivector(1, n > 0 ? n : 1);
      listUniformEntries(obj);
      break;
    }
    case 3: {
      unsigned int n = obj->size;
      obj->cdf = dvector(1, n > 0 ? n : 1);
      obj->cdfIndex = uivector(1, n > 0 ? n : 1);
      unsigned int count = 0;
      // Walks the entries in ascending weight and keeps only eligible positive weights; the prefix
      // sums follow, so weights 1, 2, 3 give cdf 1, 3, 6.
      for (unsigned int i = 1; i <= n; ++i) {
        unsigned int e = obj->weightSorted[i];
        if (!eligible(obj, e) || !(obj->weight[e] > 0)) continue;
        ++count;
        obj->cdfIndex[count] = e;
        obj->cdf[count] = obj->weight[e];
      }
      for (unsigned int i = 2; i <= count; ++i) obj->cdf[i] += obj->cdf[i - 1];
      obj->cdfCount = count;
      break;
    }
    case 2: {
      unsigned int n = obj->size;
      unsigned int total = 0;
      for (unsigned int e = 1; e <= n; ++e)
        if (eligible(obj, e)) total += integerWeight(obj, e);
      obj->densityAlloc = total > 0 ? total : 1;
      obj->density = uivector(1, obj->densityAlloc);
      obj->densityLocation = static_cast<unsigned int **>(new_vvector(1, n > 0 ? n : 1, 1));
      obj->densityCopies = uivector(1, n > 0 ? n : 1);
      for (unsigned int e = 1; e <= n; ++e) {
        obj->densityLocation[e] = nullptr;
        obj->densityCopies[e] = 0;
      }
      unsigned int top = 0;
      // Fills from the heaviest entry down and records each copy's slot in ascending order. With a
      // of weight 2 and b of weight 1, density is a, a, b and a's slots are 1, 2.
      for (unsigned int i = n; i >= 1; --i) {
        unsigned int e = obj->weightSorted[i];
        if (!eligible(obj, e)) continue;
        unsigned int w = integerWeight(obj, e);
        if (w == 0) continue;
        obj->densityLocation[e] = uivector(1, w);
        obj->densityCopies[e] = w;
        for (unsigned int c = 1; c <= w; ++c) {
          obj->density[++top] = e;
          obj->densityLocation[e][c] = top;
        }
      }
      obj->densityTop = top;
      break;
    }
    default:
      break;
  }
}

// First position whose cumulative value reaches t, moved back over removed
// entries (which repeat the value before them).
static unsigned int searchCDF(const double *cdf, unsigned int count, double t) {
  // Bisection narrows lo and hi until they are adjacent, then keeps lo if cdf[lo] already reaches
  // t. With cdf 1, 4, 6 and t = 3, hi becomes 2, lo = 1 falls short, and 2 is the answer.
  unsigned int lo = 1, hi = count, answer;
  while (true) {
    unsigned int mid = (lo + hi) / 2;
    if (mid == lo) {
      answer = cdf[lo] < t ? hi : lo;
      break;
    }
    if (cdf[mid] < t)
      lo = mid;
    else
      hi = mid;
  }
  if (cdf[answer] == 0 && answer < count) ++answer;
  while (answer > 1 && cdf[answer - 1] == cdf[answer]) --answer;
  return answer;
}

// Types 1 and 3 save the table position in lastSlot, while type 2 saves the entry itself; that is
// what updateCDFNew expects for each.
unsigned int sampleFromCDFNew(RandomDraw draw, unsigned int tree, DistributionObj *obj) {
  switch (obj->weightType) {
    case 1: {
      if (obj->uniformCount == 0) return 0;
      unsigned int k = drawIndex(draw(tree), obj->uniformCount);
      obj->lastSlot = k;
      return obj->uniformTable[k];
    }
    case 3: {
      if (obj->cdfCount == 0 || !(obj->cdf[obj->cdfCount] > 0)) return 0;
      // Scaling by the last cumulative value means removed weight at the end of the table no
      // longer takes part.
      double t = static_cast<double>(draw(tree)) * obj->cdf[obj->cdfCount];
      unsigned int k = searchCDF(obj->cdf, obj->cdfCount, t);
      obj->lastSlot = k;
      return obj->cdfIndex[k];
    }
    case 2: {
      if (obj->densityTop == 0) return 0;
      unsigned int k = drawIndex(draw(tree), obj->densityTop);
      obj->lastSlot = obj->density[k];
      return obj->lastSlot;
    }
    default:
      return 0;
  }
}

void updateCDFNew(unsigned int, DistributionObj *obj) {
  switch (obj->weightType) {
    case 1: {
      if (obj->uniformCount == 0) return;
      // Moves the last entry into the drawn slot and shortens the table: drawing slot 1 of 4, 7, 9
      // leaves 9, 7.
      obj->uniformTable[obj->lastSlot] = obj->uniformTable[obj->uniformCount];
      --obj->uniformCount;
      break;
    }
    case 3: {
      unsigned int p = obj->lastSlot;
      if (p == 0) return;
      // Gives the drawn position zero width, and levels the positions after it that repeated its
      // old value: removing position 2 of 1, 4, 4, 6 gives 1, 1, 1, 6.
      double before = p == 1 ? 0.0 : obj->cdf[p - 1];
      double old = obj->cdf[p];
      obj->cdf[p] = before;
      for (unsigned int q = p + 1; q <= obj->cdfCount && obj->cdf[q] == old; ++q) obj->cdf[q] = before;
      break;
    }
    case 2: {
      // Remove every copy of e: copies already on top are dropped, the
      // others are filled with the entries currently on top.
      unsigned int e = obj->lastSlot;
      if (e == 0 || obj->densityTop == 0) return;
      unsigned int i = obj->densityCopies[e];
      unsigned int j = 0;
      unsigned int g = 0;      // entry whose copies are being moved down
      unsigned int gCopy = 0;  // which of g's copies sits in the top slot
      // Example: with density a, a, b and a drawn, b on top fills a's first slot, leaving b, a.
      // The a now on top is then dropped, leaving b alone with slot list 1.
      while (j < i) {
        unsigned int top = obj->densityTop;
        unsigned int current = obj->density[top];
        if (current == e) {
          obj->density[top] = 0;
          --obj->densityTop;
          --i;
          continue;
        }
        if (current != g) {
          // Moving g's copies from the top into lower holes breaks the ascending order of g's slot
          // list, so the list is sorted again before switching entries and after the loop.
          if (g != 0) hpsortui(obj->densityLocation[g], obj->densityCopies[g]);
          g = current;
          gCopy = obj->densityCopies[g];
        }
        ++j;
        unsigned int hole = obj->densityLocation[e][j];
        obj->density[hole] = g;
        obj->density[top] = 0;
        --obj->densityTop;
        obj->densityLocation[g][gCopy] = hole;
        --gCopy;
      }
      if (g != 0) hpsortui(obj->densityLocation[g], obj->densityCopies[g]);
      if (obj->densityTop > 0) {
        unsigned int onTop = obj->density[obj->densityTop];
        hpsortui(obj->densityLocation[onTop], obj->densityCopies[onTop]);
      }
      obj->densityCopies[e] = 0;
      break;
    }
    default:
      break;
  }
}

void discardCDFNew(unsigned int, DistributionObj *obj) {
  unsigned int n = obj->size > 0 ? obj->size : 1;
  switch (obj->weightType) {
    case 1:
      if (obj->uniformTable != nullptr) free_uivector(obj->uniformTable, 1, n);
      obj->uniformTable = nullptr;
      break;
    case 3:
      if (obj->cdf != nullptr) free_dvector(obj->cdf, 1, n);
      if (obj->cdfIndex != nullptr) free_uivector(obj->cdfIndex, 1, n);
      obj->cdf = nullptr;
      obj->cdfIndex = nullptr;
      break;
    case 2:
      if (obj->densityLocation != nullptr) {
        for (unsigned int e = 1; e <= obj->size; ++e)
          if (obj->densityLocation[e] != nullptr)
            free_uivector(obj->densityLocation[e], 1, integerWeight(obj, e));
        free_new_vvector(obj->densityLocation, 1, n, 1);
      }
      if (obj->densityCopies != nullptr) free_uivector(obj->densityCopies, 1, n);
      if (obj->density != nullptr) free_uivector(obj->density, 1, obj->densityAlloc);
      obj->densityLocation = nullptr;
      obj->densityCopies = nullptr;
      obj->density = nullptr;
      break;
    default:
      break;
  }
}

unsigned int sampleUniformlyFromVector(unsigned int tree, unsigned int *vector, unsigned int n, unsigned int *slot) {
  if (n == 0) return 0;
  // Draws from the tree's ran1B stream, whereas sampleFromCDFNew takes its stream as an argument.
  unsigned int k = drawIndex(ran1B(tree), n);
  *slot = k;
  return vector[k];
}
